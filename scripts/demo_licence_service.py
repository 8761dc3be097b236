#!/usr/bin/env python3
"""A small stand-in for the licence service, for ./run.sh: listens on 127.0.0.1 only.

It answers the proxy test's two requests on /services/ws_vek/licenca_vek.php: the form POST
(autenticacao, cod_empresa, info) and the GET with autenticacao and cod_empresa in the query.
A wrong or missing token gets 403; any other path 404. With --tls-cert and --tls-key it
speaks https, for the request tunnelled through the proxy with CONNECT.
"""

import argparse
import http.server
import os
import ssl
import sys
import urllib.parse

SERVICE_PATH = "/services/ws_vek/licenca_vek.php"
# The form body of the proxy test is 137 bytes; anything far larger is not ours.
MAX_BODY_BYTES = 64 * 1024


class LicenceHandler(http.server.BaseHTTPRequestHandler):
    server_version = "proxytest-demo-licence/1.0"
    token = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("licence service: " + (fmt % args) + "\n")

    def answer(self, status, text):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def check(self, fields, method):
        token = fields.get("autenticacao", [""])[0]
        company = fields.get("cod_empresa", [""])[0]
        if token != self.token:
            self.answer(403, "Token de acesso invalido.\n")
            return
        lines = [f"Licenca valida para {company} ({method}).", f"Token {token[:4]}... aceito."]
        if "info" in fields:
            lines.append("info: " + fields["info"][0])
        self.answer(200, "\n".join(lines) + "\n")

    def do_GET(self):
        target = urllib.parse.urlsplit(self.path)
        if target.path != SERVICE_PATH:
            self.answer(404, "Nao encontrado.\n")
            return
        self.check(urllib.parse.parse_qs(target.query), "GET")

    def do_POST(self):
        target = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        if target.path != SERVICE_PATH or length > MAX_BODY_BYTES:
            self.answer(404, "Nao encontrado.\n")
            return
        body = self.rfile.read(length).decode("latin-1")
        self.check(urllib.parse.parse_qs(body), "POST")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--token", required=True, help="the access token to accept")
    parser.add_argument("--port-file", required=True, help="where to write the chosen port")
    parser.add_argument("--tls-cert", help="PEM certificate chain: serve https")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    args = parser.parse_args()
    LicenceHandler.token = args.token
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LicenceHandler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

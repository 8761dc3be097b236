#include "tests/support/tls_relay.h"

namespace proxytest::test {
namespace {

const std::string kPython = "/usr/bin/python3";

// One thread per connection; the TLS side is read first when OpenSSL holds bytes already.
const char kRelayScript[] = R"(import select, socket, ssl, sys, threading
cert, key, upstream, port = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(64)

def relay(client):
    try:
        secure = context.wrap_socket(client, server_side=True)
        plain = socket.create_connection(("127.0.0.1", upstream))
    except Exception:
        client.close()
        return
    try:
        while True:
            ready = [secure] if secure.pending() else select.select([secure, plain], [], [])[0]
            if secure in ready:
                data = secure.recv(65536)
                if not data:
                    break
                plain.sendall(data)
            if plain in ready:
                data = plain.recv(65536)
                if not data:
                    break
                secure.sendall(data)
    except Exception:
        pass
    for s in (secure, plain):
        try:
            s.close()
        except Exception:
            pass

while True:
    client, _ = listener.accept()
    threading.Thread(target=relay, args=(client,), daemon=True).start()
)";

}  // namespace

TlsRelay::TlsRelay(const std::string& certFile, const std::string& keyFile, int upstreamPort) {
  RequireProgram(kPython);
  const std::string script = dir_.Write("relay.py", kRelayScript);
  const std::string output = dir_.File("relay.out");
  port_ = StartOnFreePort(
      process_, "TLS relay", [&] { return ReadFile(output); },
      [&](int port) {
        process_.Start({kPython, script, certFile, keyFile, std::to_string(upstreamPort),
                        std::to_string(port)},
                       output);
      });
}

}  // namespace proxytest::test

#!/usr/bin/env bash
# Runs proxytest on a loopback demo: a real squid (Basic authentication, user vek) in front of a
# small licence service, both on 127.0.0.1 on free ports. Opens the window prefilled for the
# demo when a display is available; otherwise sends the window's request with proxytest-cli -v
# and prints what the window would show. Everything it starts is stopped by process id.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

usage() {
  cat <<'TEXT'
Usage: ./run.sh [--keep] [--help]

Without options: sets up and builds on first use (scripts/setup, cmake), starts squid and a demo
licence service on 127.0.0.1, and runs the proxy test against them: the window when a display
is available (DISPLAY or WAYLAND_DISPLAY), otherwise proxytest-cli -v, printing the trace and
the text the window's memo would show. Everything started is stopped at the end.

--keep: leaves the demo's squid and licence service (plain and https) running, prints the
exact proxytest-cli command lines that work against them (GET, POST, a wrong password, https
through the proxy), runs each once, and stops everything on Ctrl+C.

Against a real proxy:
  The window:  build/proxytest
    Type the service URL, the proxy's address, port, user and password, pick GET or POST and
    press "Teste". The initial texts come from the shipped app/settings.ini, then
    /etc/xdg/proxytest/settings.ini (every user), then ~/.config/proxytest/settings.ini (or
    $XDG_CONFIG_HOME/proxytest/settings.ini), key by key: write Url, ProxyServer, ProxyPort,
    ProxyUser there.
  The CLI:     build/proxytest-cli --url URL --proxy HOST --port PORT --user NAME \
                   --password-env VAR [--post] [-v]
    e.g.  PROXY_PASSWORD=... build/proxytest-cli --url https://service.example/licenca.php \
              --proxy proxy.example --port 3128 --user me --password-env PROXY_PASSWORD -v
    The password is never an argument: --password-env VAR, --password-stdin, or the settings'
    DefaultProxyPassword. build/proxytest-cli --help lists every option.
TEXT
}

keep=false
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --keep) keep=true ;;
  "") ;;
  *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac

# --- build on first use ----------------------------------------------------------------------
# Only what the demo needs: ./test.sh (scripts/setup) brings the test and benchmark tools, and
# configures the same folder with the tests and the probe.
bash scripts/setup --demo
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DPROXYTEST_BUILD_TESTS=OFF -DPROXYTEST_BUILD_PROBE=OFF >/dev/null
fi
targets=(proxytest-cli)
# The window needs Qt; a build configured without it has only the CLI.
if grep -q '^PROXYTEST_BUILD_APP:BOOL=ON' build/CMakeCache.txt; then targets+=(proxytest); fi
cmake --build build --target "${targets[@]}"

# --- the demo servers ------------------------------------------------------------------------
demo=$(mktemp -d /tmp/proxytest-demo-XXXXXX)
service_name="proxytestdemo${demo##*-}"
squid_pid=""
service_pid=""
tls_service_pid=""

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  stop_pid "$squid_pid"
  stop_pid "$service_pid"
  stop_pid "$tls_service_pid"
  # A squid stopped hard leaves its shared memory behind.
  rm -f /dev/shm/"$service_name"-* 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  local port=$1
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The demo's own secrets: the program shows settings only with their secrets masked, and the
# demo service and squid need to know what the program will send.
token=$(openssl rand -hex 16)
password=$(openssl rand -hex 6)
user=vek

python3 scripts/demo_licence_service.py --token "$token" --port-file "$demo/service.port" \
  2>"$demo/service.log" &
service_pid=$!
for _ in $(seq 1 100); do [ -s "$demo/service.port" ] && break; sleep 0.1; done
service_port=$(cat "$demo/service.port")

if [ "$(id -u)" -eq 0 ]; then chown proxy "$demo"; fi
printf '%s:%s\n' "$user" "$(printf '%s\n' "$password" | openssl passwd -apr1 -stdin)" >"$demo/passwd"
chmod 644 "$demo/passwd"

start_squid() {
  local port=$1
  scripts/squid_conf --port "$port" --dir "$demo" --name proxytest-demo \
    --auth basic --auth-file "$demo/passwd" --realm proxytest-demo >"$demo/squid.conf"
  /usr/sbin/squid -N -n "$service_name" -f "$demo/squid.conf" >"$demo/squid.out" 2>&1 &
  squid_pid=$!
}

squid_port=""
for _ in 1 2 3; do
  port=$(free_port)
  start_squid "$port"
  if wait_for_port "$port"; then squid_port=$port; break; fi
  stop_pid "$squid_pid"
  squid_pid=""
done
if [ -z "$squid_port" ]; then
  echo "run.sh: squid did not start:" >&2
  cat "$demo/squid.out" "$demo/cache.log" >&2 2>/dev/null || true
  exit 1
fi

# --- the demo settings: the window's defaults point at the demo ------------------------------
# Every other value is the shipped one, as the program reads it (never parsed here).
shipped=$(build/proxytest-cli --settings app/settings.ini --print-settings)
mkdir -p "$demo/config/proxytest"
url="http://127.0.0.1:$service_port/services/ws_vek/licenca_vek.php"
{
  echo "[proxytest]"
  echo "AccessToken=$token"
  echo "DefaultProxyPassword=$password"
  echo "Url=$url"
  echo "ProxyServer=127.0.0.1"
  echo "ProxyPort=$squid_port"
  echo "ProxyUser=$user"
  while IFS= read -r line; do
    case "$line" in
      ";"* | AccessToken=* | DefaultProxyPassword=* | Url=* | ProxyServer=* | ProxyPort=* | \
        ProxyUser=*) ;;
      ReadTimeout=0) echo "ReadTimeout=10000" ;; # the demo never waits without limit
      *) printf '%s\n' "$line" ;;
    esac
  done <<<"$shipped"
} >"$demo/config/proxytest/settings.ini"
export XDG_CONFIG_HOME="$demo/config"

echo "Demo: squid on 127.0.0.1:$squid_port (Basic authentication, user $user)," \
  "licence service on 127.0.0.1:$service_port"
echo "Settings in use (build/proxytest-cli --print-settings):"
build/proxytest-cli --print-settings

if [ "$keep" = true ]; then
  # The https service: a demo authority and a certificate for 127.0.0.1, made here.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=proxytest demo CA" \
    -keyout "$demo/ca.key" -out "$demo/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$demo/service.key" \
    -out "$demo/service.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$demo/service.ext"
  openssl x509 -req -in "$demo/service.csr" -CA "$demo/ca.pem" -CAkey "$demo/ca.key" \
    -CAcreateserial -days 2 -extfile "$demo/service.ext" -out "$demo/service.pem" \
    >/dev/null 2>&1
  python3 scripts/demo_licence_service.py --token "$token" --port-file "$demo/tls.port" \
    --tls-cert "$demo/service.pem" --tls-key "$demo/service.key" 2>"$demo/tls-service.log" &
  tls_service_pid=$!
  for _ in $(seq 1 100); do [ -s "$demo/tls.port" ] && break; sleep 0.1; done
  tls_port=$(cat "$demo/tls.port")

  settings="$demo/config/proxytest/settings.ini"
  path=/services/ws_vek/licenca_vek.php
  # The password and the token live in the demo settings file; no command line carries them.
  # Absolute paths, so the lines work from any folder.
  cli="$root/build/proxytest-cli"
  commands=(
    "$cli --settings $settings --url http://127.0.0.1:$service_port$path --proxy 127.0.0.1:$squid_port --user $user --get"
    "$cli --settings $settings --url http://127.0.0.1:$service_port$path --proxy 127.0.0.1:$squid_port --user $user --post"
    "echo wrong | $cli --settings $settings --url http://127.0.0.1:$service_port$path --proxy 127.0.0.1:$squid_port --user $user --password-stdin"
    "$cli --settings $settings --url https://127.0.0.1:$tls_port$path --proxy 127.0.0.1:$squid_port --user $user --ca-file $demo/ca.pem"
  )
  titles=("GET" "POST" "a wrong password (exit status 5, the proxy's 407)" "https through the proxy (CONNECT)")
  echo
  echo "The demo keeps running (https service on 127.0.0.1:$tls_port). These command lines work"
  echo "against it; add -v to trace the exchange. The window: XDG_CONFIG_HOME=$demo/config $root/build/proxytest"
  for i in "${!commands[@]}"; do
    echo
    echo "# ${titles[$i]}"
    echo "${commands[$i]}"
    status=0
    output=$(bash -c "${commands[$i]}" 2>&1) || status=$?
    printf '%s\n(exit status %s)\n' "$output" "$status"
  done
  echo
  echo "Press Ctrl+C to stop squid and the licence services."
  while kill -0 "$squid_pid" 2>/dev/null; do sleep 1; done
  echo "run.sh: squid ended on its own" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/proxytest ]; then
  echo "Opening the window; press \"Teste\" to send the request, close the window to stop."
  build/proxytest
  exit 0
fi

echo "No display: running the window's request with proxytest-cli -v."
for item in GET POST; do
  method="--${item,,}"
  echo
  echo "=== proxytest-cli -v $method (the window's item \"$item\", then \"Teste\") ==="
  status=0
  body=$(build/proxytest-cli -v "$method") || status=$?
  if [ "$status" -eq 0 ]; then
    echo "--- what the window's memo would show:"
    printf '%s\n' "$body"
  else
    echo "--- the window would show an error box (exit status $status)"
    exit "$status"
  fi
done

#!/usr/bin/env bash
# The Debian package as a user gets it: cpack -G DEB in the build folder, the package unpacked
# into a temporary root, and the programs run from there. Checks the files a package must carry,
# lintian's verdict, the desktop entry and AppStream record, the manual pages and the bash
# completion, that the CLI starts and finds its shipped settings, that the probe endpoint, its
# unit and its example module file come along and serve, and that cmake --install strips the
# programs.
set -euo pipefail
build=$1
root=$(mktemp -d /tmp/proxytest-package-XXXXXX)
trap 'rm -rf "$root"' EXIT

cd "$build"
# A folder of its own for cpack's staging and output, so nothing is left among the build files.
cpack -G DEB -B "$root/out" >"$root/cpack.log" 2>&1 || { cat "$root/cpack.log"; exit 1; }
deb=$(ls "$root"/out/proxytest_*.deb)
dpkg-deb --info "$deb" >"$root/info"
grep -q '^ Package: proxytest$' "$root/info"
grep -q '^ Depends:.*libssl3' "$root/info" || { echo "no libssl3 dependency"; cat "$root/info"; exit 1; }
grep -q '^ Recommends:.*libpacparser1.*libgssapi-krb5-2' "$root/info" ||
  { echo "pacparser and GSSAPI not recommended"; cat "$root/info"; exit 1; }
# Every error and every warning fails; lintian's informational tags do not.
lintian --tag-display-limit 0 --fail-on error,warning "$deb" >"$root/lintian" 2>&1 ||
  { echo "lintian refuses the package:"; cat "$root/lintian"; exit 1; }

dpkg-deb -x "$deb" "$root/tree"
pages=(proxytest-cli)
for file in usr/bin/proxytest-cli usr/share/proxytest/settings.ini; do
  [ -e "$root/tree/$file" ] || { echo "missing $file"; exit 1; }
done
if grep -q '^PROXYTEST_BUILD_APP:BOOL=ON' CMakeCache.txt; then
  for file in usr/bin/proxytest usr/share/applications/proxytest.desktop \
              usr/share/icons/hicolor/scalable/apps/proxytest.svg; do
    [ -e "$root/tree/$file" ] || { echo "missing $file"; exit 1; }
  done
  desktop="$root/tree/usr/share/applications/proxytest.desktop"
  grep -q '^Exec=proxytest$' "$desktop"
  grep -q '^Icon=proxytest$' "$desktop"
  grep -q '^Name\[pt_BR\]=Teste de proxy$' "$desktop"
  grep -q '^Comment\[pt_BR\]=' "$desktop"
  desktop-file-validate "$desktop"
  metainfo="$root/tree/usr/share/metainfo/example.proxytest.ProxyTest.metainfo.xml"
  grep -q '<name xml:lang="pt_BR">Teste de proxy</name>' "$metainfo"
  grep -q '<summary xml:lang="pt_BR">' "$metainfo"
  appstreamcli validate --no-net "$metainfo" >"$root/appstream" 2>&1 ||
    { cat "$root/appstream"; exit 1; }
  # The icon is an SVG: Qt draws it through its SVG plugins.
  grep -q '^ Depends:.*libqt6svg6' "$root/info" || { echo "no libqt6svg6 dependency"; exit 1; }
  pages+=(proxytest)
fi
if grep -q '^PROXYTEST_BUILD_PROBE:BOOL=ON' CMakeCache.txt; then pages+=(proxytest-probe); fi

cli="$root/tree/usr/bin/proxytest-cli"
"$cli" --help | grep -q '^Usage: proxytest-cli'
"$cli" --version | grep -q '^proxytest-cli '
# The packaged settings, found from the unpacked program (no per-user file in an empty home).
HOME="$root/home" XDG_CONFIG_HOME="" "$cli" --print-settings >"$root/settings"
grep -q "^; $root/tree/usr/share/proxytest/settings.ini$" "$root/settings" ||
  { echo "settings not found beside the package's program:"; cat "$root/settings"; exit 1; }
# The probe endpoint: the program, its systemd unit and an example module file, served by the
# unpacked program with the packaged settings (the unit runs it in the credentials' folder,
# where the example's password file is).
for file in usr/bin/proxytest-probe usr/lib/systemd/system/proxytest-probe.service \
            usr/share/doc/proxytest/examples/probe.yml; do
  [ -e "$root/tree/$file" ] || { echo "missing $file"; exit 1; }
done
unit="$root/tree/usr/lib/systemd/system/proxytest-probe.service"
grep -q '^ExecStart=.*/usr/bin/proxytest-probe --config.file=/etc/proxytest/probe.yml' "$unit" ||
  { echo "the unit does not start the packaged probe:"; cat "$unit"; exit 1; }
grep -q '^WantedBy=multi-user.target$' "$unit"
probe="$root/tree/usr/bin/proxytest-probe"
"$probe" --help | grep -q 'proxytest-probe'
mkdir "$root/credentials"
echo 'not-a-real-password' >"$root/credentials/branch1.pass"
(cd "$root/credentials" &&
  exec "$probe" --config.file="$root/tree/usr/share/doc/proxytest/examples/probe.yml" \
    --settings="$root/tree/usr/share/proxytest/settings.ini" \
    --web.listen-address=127.0.0.1:0 2>"$root/probe.log") &
probe_pid=$!
trap 'kill "$probe_pid" 2>/dev/null || true; rm -rf "$root"' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^proxytest-probe: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root/probe.log")
  [ -n "$port" ] && break
  kill -0 "$probe_pid" 2>/dev/null || { echo "the probe did not start:"; cat "$root/probe.log"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "the probe did not listen:"; cat "$root/probe.log"; exit 1; }
curl -sf "http://127.0.0.1:$port/" >"$root/page"
for module in licence_via_branch_proxy licence_diagnosed licence_auto; do
  grep -q "<li>$module: " "$root/page" || { echo "module $module not served:"; cat "$root/page"; exit 1; }
done
kill "$probe_pid"
wait "$probe_pid" || { echo "the probe did not stop on SIGTERM with status 0"; exit 1; }

# man finds every page in the installed tree, as after installing the package.
for page in "${pages[@]}"; do
  MANWIDTH=80 man -M "$root/tree/usr/share/man" -P cat "$page" >"$root/$page.txt" 2>"$root/man.err" ||
    { echo "man $page fails:"; cat "$root/man.err"; exit 1; }
  grep -q "^NAME" "$root/$page.txt" || { echo "man $page shows no NAME"; exit 1; }
done
grep -q -- '--password-stdin' "$root/proxytest-cli.txt"
# The probe's page names every option its --help names (the CLI's is checked against its option
# table by the unit tests).
if [ -e "$root/proxytest-probe.txt" ]; then
  for option in $("$root/tree/usr/bin/proxytest-probe" --help | grep -o -- '--[a-z][a-z.-]*' | sort -u); do
    grep -q -- "$option" "$root/proxytest-probe.txt" ||
      { echo "man proxytest-probe does not name $option"; exit 1; }
  done
fi

# The completion completes options, and the schemes after --auth.
completion="$root/tree/usr/share/bash-completion/completions/proxytest-cli"
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _proxytest_cli
           printf "%s\n" "${COMPREPLY[@]}"' complete "$completion" proxytest-cli "$@" | sort | xargs
}
[ "$(complete_words --pas)" = "--password-env --password-stdin" ] ||
  { echo "completion of --pas: $(complete_words --pas)"; exit 1; }
[ "$(complete_words --auth n)" = "negotiate ntlm" ] ||
  { echo "completion after --auth: $(complete_words --auth n)"; exit 1; }

# cmake --install strips, as the package does: no symbol table left.
cmake --install . --prefix "$root/installed" >"$root/install.log" 2>&1 ||
  { cat "$root/install.log"; exit 1; }
if readelf -S "$root/installed/bin/proxytest-cli" | grep -q '\.symtab'; then
  echo "cmake --install left proxytest-cli unstripped"
  exit 1
fi
echo "package ok: $(basename "$deb")"

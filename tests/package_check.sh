#!/usr/bin/env bash
# The Debian package as a user gets it: cpack -G DEB in the build folder, the package unpacked
# into a temporary root, and the programs run from there. Checks the files a package must carry
# and that the CLI starts and finds its shipped settings.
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

dpkg-deb -x "$deb" "$root/tree"
for file in usr/bin/proxytest-cli usr/share/proxytest/settings.ini; do
  [ -e "$root/tree/$file" ] || { echo "missing $file"; exit 1; }
done
if grep -q '^PROXYTEST_BUILD_APP:BOOL=ON' CMakeCache.txt; then
  for file in usr/bin/proxytest usr/share/applications/proxytest.desktop \
              usr/share/icons/hicolor/scalable/apps/proxytest.svg; do
    [ -e "$root/tree/$file" ] || { echo "missing $file"; exit 1; }
  done
  grep -q '^Exec=proxytest$' "$root/tree/usr/share/applications/proxytest.desktop"
  grep -q '^Icon=proxytest$' "$root/tree/usr/share/applications/proxytest.desktop"
fi

cli="$root/tree/usr/bin/proxytest-cli"
"$cli" --help | grep -q '^Usage: proxytest-cli'
"$cli" --version | grep -q '^proxytest-cli '
# The packaged settings, found from the unpacked program (no per-user file in an empty home).
HOME="$root/home" XDG_CONFIG_HOME="" "$cli" --print-settings >"$root/settings"
grep -q "^; $root/tree/usr/share/proxytest/settings.ini$" "$root/settings" ||
  { echo "settings not found beside the package's program:"; cat "$root/settings"; exit 1; }
echo "package ok: $(basename "$deb")"

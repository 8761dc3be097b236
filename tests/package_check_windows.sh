#!/usr/bin/env bash
# The Windows packages as a user gets them: the zip unpacked into a temporary folder and the
# program run from there (it finds its DLLs and its shipped settings beside it), and the MSI
# installed under Wine per machine, run from Program Files with its Start-menu entries, and
# removed again. The window itself is driven under Wine on a display by tests/windows.
#   tests/package_check_windows.sh BUILD_FOLDER ZIP MSI
set -euo pipefail
build=$1 zip=$2 msi=$3
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d /tmp/proxytest-winpackage-XXXXXX)
trap 'rm -rf "$root"' EXIT
run() { "$here/scripts/wine-run" "$build/wine-prefix" "$@"; }

unzip -q "$zip" -d "$root"
folder=$(find "$root" -mindepth 1 -maxdepth 1 -type d)
for file in proxytest.exe proxytest-cli.exe settings.ini README.txt; do
  [ -e "$folder/$file" ] || { echo "zip: missing $file"; exit 1; }
done
ls "$folder"/libssl-3*.dll "$folder"/libcrypto-3*.dll >/dev/null
# The window's resources: its icon, its version and its manifest (visual styles, per-monitor dpi).
resources=$(wrestool -l "$folder/proxytest.exe")
for type in 14 16 24; do
  case "$resources" in
    *"--type=$type --name=1 "*) ;;
    *) echo "zip: proxytest.exe has no resource of type $type: $resources"; exit 1 ;;
  esac
done
manifest=$(wrestool -x --raw --type=24 "$folder/proxytest.exe")
for part in Microsoft.Windows.Common-Controls PerMonitorV2; do
  case "$manifest" in
    *"$part"*) ;;
    *) echo "zip: the manifest lacks $part"; exit 1 ;;
  esac
done
info=$(wrestool -x --raw --type=16 "$folder/proxytest.exe" | iconv -f UTF-16LE -t UTF-8 -c |
  tr -c '[:print:]' ' ')
case "$info" in
  *"FileDescription"*"Teste de proxy"*"ProductVersion"*) ;;
  *) echo "zip: proxytest.exe's version information: $info"; exit 1 ;;
esac
run "$folder/proxytest-cli.exe" --version | grep -q '^proxytest-cli '
# The shipped settings are found beside the program: a refused port gets as far as the socket.
refused=$(run "$folder/proxytest-cli.exe" --proxy 127.0.0.1 --port 1 --url http://127.0.0.1/ 2>&1 || true)
case "$refused" in
  *"Socket Error # 10061"*) ;;
  *) echo "zip: unexpected output: $refused"; exit 1 ;;
esac

run msiexec /i "$msi" /qn
# A 32-bit package on 64-bit Windows (and Wine) goes to "Program Files (x86)".
folder='Program Files'
case "$msi" in
  *-win-x86.msi) folder='Program Files (x86)' ;;
esac
installed="C:\\$folder\\proxytest\\proxytest-cli.exe"
version=$(run "$installed" --version)
[ -e "$build/wine-prefix/drive_c/$folder/proxytest/proxytest.exe" ] || missing_window=1
# Windows puts a per-machine package's entries in the common Start menu (ProgramData); Wine's
# installer puts them in the user's. Either will do here.
start_menu_entries() {
  find "$build/wine-prefix/drive_c" -path '*/Start Menu/Programs/proxytest/*.lnk' -printf '%f\n' |
    LC_ALL=C sort | tr '\n' ' '
}
entries=$(start_menu_entries)
run msiexec /x "$msi" /qn
case "$version" in
  proxytest-cli*) ;;
  *) echo "msi: the installed program did not run: $version"; exit 1 ;;
esac
[ -z "${missing_window:-}" ] || { echo "msi: proxytest.exe was not installed"; exit 1; }
[ "$entries" = "proxytest-cli.lnk proxytest.lnk " ] ||
  { echo "msi: the Start menu holds: $entries"; exit 1; }
left=$(start_menu_entries)
[ -z "$left" ] || { echo "msi: the Start-menu entries stayed after removal: $left"; exit 1; }
echo "packages unpack, install and run"

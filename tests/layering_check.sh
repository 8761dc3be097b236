#!/usr/bin/env bash
# Refuses includes that point from a layer's folder to a folder of a higher layer or of a
# sibling (the front ends on top, tcp/ and tls/), and loops between units: a header and its
# source are one unit, and no unit may reach itself again through the units it includes.
set -u
cd "${1:-.}" || exit 2

# Rank of each folder, bottom to top; folders of one rank are siblings.
declare -A rank=(
  [platform]=1 [crypto]=2 [message]=3 [stack]=4 [component]=5 [socket]=6
  [tcp]=7 [tls]=7 [http]=8 [discovery]=9 [app]=10 [diagnosis]=11
  [cli]=12 [window]=12 [window_win32]=12 [probe]=12
)

status=0
declare -A edges  # unit -> the units it includes

# Every project include of a file, however written: indented, or in angle brackets.
includes_of() {
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([a-z_0-9]*\/[^">]*\)[">].*/\1/p' "$1"
}

for folder in "${!rank[@]}"; do
  own=${rank[$folder]}
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    unit=${file%.*}
    while read -r included; do
      top=${included%%/*}
      [ -n "${rank[$top]:-}" ] || continue  # a system header
      target=${rank[$top]}
      if [ "$target" -gt "$own" ]; then
        echo "$file (layer $own, $folder/) includes $included (layer $target)"
        status=1
      elif [ "$target" -eq "$own" ] && [ "$top" != "$folder" ]; then
        echo "$file ($folder/) includes $included of its sibling $top/"
        status=1
      fi
      if [ ! -e "$included" ]; then
        echo "$file includes $included, which does not exist"
        status=1
      fi
      [ "${included%.*}" != "$unit" ] && edges[$unit]+="${included%.*} "
    done < <(includes_of "$file")
  done
done

# Depth first from every unit: a unit met again while still on the path closes a loop.
declare -A state  # 1 = on the path, 2 = done
path=()
visit() {
  local unit=$1 next
  state[$unit]=1
  path+=("$unit")
  for next in ${edges[$unit]:-}; do
    if [ "${state[$next]:-0}" = 1 ]; then
      local loop="" i started=0
      for i in "${path[@]}"; do
        [ "$i" = "$next" ] && started=1
        [ $started = 1 ] && loop+="$i -> "
      done
      echo "unit loop: $loop$next"
      status=1
    elif [ "${state[$next]:-0}" = 0 ]; then
      visit "$next"
    fi
  done
  unset 'path[${#path[@]}-1]'
  state[$unit]=2
}
for unit in "${!edges[@]}"; do
  [ "${state[$unit]:-0}" = 0 ] && visit "$unit"
done
exit $status

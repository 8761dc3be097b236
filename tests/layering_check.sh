#!/usr/bin/env bash
# Refuses includes that point from a layer's folder to a folder of a higher layer, and include
# loops: files that include each other, directly or through others.
set -u
cd "${1:-.}" || exit 2

layers=(platform crypto message stack component socket tcp tls http app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$((i + 1)); done

status=0
declare -A edges
for folder in "${layers[@]}"; do
  own=${rank[$folder]}
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while read -r included; do
      target=${rank[${included%%/*}]:-0}
      if [ "$target" -gt "$own" ]; then
        echo "$file (layer $own, $folder/) includes $included (layer $target)"
        status=1
      fi
      [ -e "$included" ] && edges[$file]+="$included "
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done

# Depth first from every file: a file met again while still on the path closes a loop.
declare -A state  # 1 = on the path, 2 = done
path=()
visit() {
  local file=$1 next
  state[$file]=1
  path+=("$file")
  for next in ${edges[$file]:-}; do
    if [ "${state[$next]:-0}" = 1 ]; then
      local loop="" i started=0
      for i in "${path[@]}"; do
        [ "$i" = "$next" ] && started=1
        [ $started = 1 ] && loop+="$i -> "
      done
      echo "include loop: $loop$next"
      status=1
    elif [ "${state[$next]:-0}" = 0 ]; then
      visit "$next"
    fi
  done
  unset 'path[${#path[@]}-1]'
  state[$file]=2
}
for file in "${!edges[@]}"; do
  [ "${state[$file]:-0}" = 0 ] && visit "$file"
done
exit $status

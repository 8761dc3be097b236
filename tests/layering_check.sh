#!/usr/bin/env bash
# Refuses includes that point from a layer's folder to a folder of a higher layer.
set -u
cd "${1:-.}" || exit 2

layers=(platform crypto message stack component socket tcp tls http app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$((i + 1)); done

status=0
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
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
exit $status

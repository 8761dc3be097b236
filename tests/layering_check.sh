#!/usr/bin/env bash
# Refuses includes that point from a lower layer to a higher one.
set -u
cd "${1:-.}" || exit 2

layer_of() {
  case "$1" in
    platform/*|tcp/base_component.*) echo 1 ;;
    message/*|http/*authentication*) echo 2 ;;
    socket/stack*|socket/socket_error*) echo 3 ;;
    tcp/component.*|tcp/anti_freeze.*) echo 4 ;;
    socket/*) echo 5 ;;
    tcp/*) echo 6 ;;
    tls/*) echo 7 ;;
    http/*) echo 8 ;;
    app/*) echo 9 ;;
    *) echo 0 ;;
  esac
}

status=0
for file in $(ls platform/* message/* socket/* tcp/* tls/* http/* app/* 2>/dev/null); do
  case "$file" in *.h|*.cpp) ;; *) continue ;; esac
  own=$(layer_of "$file")
  while read -r included; do
    target=$(layer_of "$included")
    if [ "$target" -gt "$own" ]; then
      echo "$file (layer $own) includes $included (layer $target)"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
exit $status

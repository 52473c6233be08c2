#!/usr/bin/env bash
# Resident memory of the program started as at login (--background: tray icon only) against a
# normal start with its window, in the same run, under a private X server with a tray host.
# Usage: bench/background_memory.sh [PROGRAM]   (PROGRAM defaults to build/zandivo)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/zandivo}")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
trayer --edge top --align right --widthtype pixel --width 120 --height 32 --SetDockType true \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The mappings of process $1 that hold most of its resident set: where the memory goes (each
# shared library's resident pages count whole, though other programs share them).
largest_mappings() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) }
       /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) printf "  %7d KiB  %s\n", rss[n], n }' "/proc/$1/smaps" | sort -rn | head -15
}

# Starts the program with the given options in a home of its own, lets it settle, prints its
# resident set (VmRSS) and proportional set (Pss) in KiB and, for the background start, its
# largest mappings, and ends it.
measure() {
  local name=$1 home="$work/$1"
  shift
  mkdir -p "$home/data" "$home/config" "$home/cache"
  mkdir -m 0700 "$home/runtime"
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=xcb DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-system-bus" \
    "$program" "$@" 2>"$home/zandivo.log" &
  local pid=$!
  pids+=($pid)
  # The identity is made on the first start; both runs measure a program that has settled.
  for _ in $(seq 100); do ls -l "/proc/$pid/fd" 2>/dev/null | grep -q socket && break; sleep 0.1; done
  sleep 4
  local rss pss
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")
  printf '%-12s VmRSS %7d KiB   Pss %7d KiB\n' "$name" "$rss" "$pss"
  [[ $name == background ]] && largest_mappings "$pid"
  kill "$pid" && wait "$pid" 2>/dev/null || true
  echo "$rss" >"$work/$name.rss"
}

measure window
measure background --background
awk -v w="$(cat "$work/window.rss")" -v b="$(cat "$work/background.rss")" \
  'BEGIN { printf "background / window: %.2f\n", b / w }'

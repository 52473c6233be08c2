#!/bin/sh
# Runs the session load client against the real program (in a temporary HOME, advertising
# disabled by an unreachable system bus) and against the bare TLS echo server.
#   bench/session_load.sh [build-dir [session_load options, e.g. --idle 200]]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
for binary in zandivo bench/session_load bench/tls_echo_server; do
  [ -x "$build/$binary" ] || { echo "missing $build/$binary: build the targets zandivo session_load tls_echo_server" >&2; exit 1; }
done

home=$(mktemp -d)
zandivo_pid=
echo_pid=
cleanup() {
  [ -n "$zandivo_pid" ] && kill "$zandivo_pid" 2>/dev/null && wait "$zandivo_pid" 2>/dev/null
  [ -n "$echo_pid" ] && kill "$echo_pid" 2>/dev/null && wait "$echo_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

# The TCP port process $1 listens on, from the system: its socket inodes matched against the
# LISTEN (0A) entries of its network namespace's TCP tables. Prints nothing while there is none.
listening_port() {
  inodes=$(ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.* -> socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')
  [ -n "$inodes" ] || return 0
  hex=$(cat "/proc/$1/net/tcp" "/proc/$1/net/tcp6" 2>/dev/null |
    awk -v inodes="$inodes" 'BEGIN { split(inodes, list, " "); for (i in list) mine[list[i]] = 1 }
                             $4 == "0A" && ($10 in mine) { split($2, local, ":"); print local[2]; exit }')
  [ -z "$hex" ] || printf '%d\n' "0x$hex"
}

# A thousand idle connections need more descriptors than the usual 1024.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
mkdir -p "$home/data" "$home/config" "$home/cache"
mkdir -m 0700 "$home/runtime"
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=offscreen \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-system-bus" \
  "$build/zandivo" 2>"$home/zandivo.log" &
zandivo_pid=$!
"$build/bench/tls_echo_server" >"$home/echo.port" &
echo_pid=$!

port=
for _ in $(seq 100); do
  port=$(listening_port "$zandivo_pid")
  [ -n "$port" ] && [ -s "$home/echo.port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the program did not start:" >&2; cat "$home/zandivo.log" >&2; exit 1; }

"$build/bench/session_load" --zandivo-port "$port" --zandivo-pid "$zandivo_pid" --echo-port "$(cat "$home/echo.port")" "$@"

#!/bin/sh
# Runs the session load client against the real program (under a private X server, where new
# phones are allowed in its window) and against the bare TLS echo server.
#   bench/session_load.sh [build-dir [session_load options, e.g. --idle 200]]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
for binary in zandivo bench/session_load bench/tls_echo_server; do
  [ -x "$build/$binary" ] || { echo "missing $build/$binary: build the targets zandivo session_load tls_echo_server" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/program_under_xvfb.sh"
echo_pid=
stop_all() {
  stop_process "$echo_pid"
  stop_program_under_xvfb
}
trap stop_all EXIT INT TERM

start_program_under_xvfb "$build/zandivo"
"$build/bench/tls_echo_server" >"$home/echo.port" &
echo_pid=$!
for _ in $(seq 100); do [ -s "$home/echo.port" ] && break; sleep 0.1; done

printf '%-46s %16s %16s %7s\n' figure zandivo reference ratio
"$build/bench/session_load" --zandivo-port "$port" --zandivo-pid "$zandivo_pid" --echo-port "$(cat "$home/echo.port")" "$@"

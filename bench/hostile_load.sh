#!/bin/sh
# Runs the hostile load client against the real program, which runs under a private X server
# (so that phones can be allowed in its window) in a temporary HOME, advertising disabled by an
# unreachable system bus.
#   bench/hostile_load.sh [build-dir [hostile_load options, e.g. --attempts 200]]   (default: build)
set -eu
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift
for binary in zandivo bench/hostile_load; do
  [ -x "$build/$binary" ] || { echo "missing $build/$binary: build the targets zandivo hostile_load" >&2; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
. "$here/program_under_xvfb.sh"
start_program_under_xvfb "$build/zandivo"
"$build/bench/hostile_load" --port "$port" --pid "$zandivo_pid" "$@"

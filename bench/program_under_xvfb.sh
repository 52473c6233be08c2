# Sourced by the load scripts: start_program_under_xvfb PROGRAM starts a private Xvfb and the
# program on it, in a temporary HOME with advertising disabled by an unreachable system bus,
# and sets zandivo_pid, port and DISPLAY (start_program does the same without waiting for a
# window). Everything is stopped and removed on exit.

home=$(mktemp -d)
zandivo_pid=
xvfb_pid=
# Ends a process the script started, whatever its exit status (this runs under set -e).
stop_process() {
  [ -z "$1" ] || { kill "$1" 2>/dev/null && wait "$1" 2>/dev/null; } || true
}
stop_program_under_xvfb() {
  stop_process "$zandivo_pid"
  stop_process "$xvfb_pid"
  rm -rf "$home"
}
trap stop_program_under_xvfb EXIT INT TERM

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

# Starts the private X server once; sets DISPLAY.
start_xvfb() {
  [ -z "$xvfb_pid" ] || return 0
  # Thousands of connections need more descriptors than the usual 1024.
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  mkdir -p "$home/data" "$home/config" "$home/cache"
  # Its own runtime folder: a copy the user runs must not take the benchmark's place.
  mkdir -p -m 0700 "$home/runtime"
  Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >"$home/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$home/display" ] && break; sleep 0.1; done
  DISPLAY=":$(head -1 "$home/display")"
  export DISPLAY
}

# start_program PROGRAM [ARGUMENT...]: the program on the private X server, in the temporary
# HOME; returns once it listens, with zandivo_pid and port set.
start_program() {
  start_xvfb
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-system-bus" \
    "$@" 2>"$home/zandivo.log" &
  zandivo_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(listening_port "$zandivo_pid")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the program did not start:" >&2; cat "$home/zandivo.log" >&2; exit 1; }
}

# start_program_under_xvfb PROGRAM: start_program, then waits until its window shows.
start_program_under_xvfb() {
  start_program "$1"
  xdotool search --sync --onlyvisible --pid "$zandivo_pid" --name '^Zandivo$' >/dev/null
}

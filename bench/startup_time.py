#!/usr/bin/env python3
"""Time from process start until the companion listens, with a stored identity and with a
new one (median of several runs). The listener is up when the system shows the process
listening on a TCP port; /proc is polled every 2 ms.

    bench/startup_time.py [--program build/zandivo] [--runs 15]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import listening_port  # noqa: E402


def time_to_listen(program, home):
    # Its own runtime folder too: a copy the user runs would otherwise take the launch over.
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=home,
               QT_QPA_PLATFORM="offscreen", DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/system_bus_socket")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    started = time.monotonic()
    process = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, text=True)
    try:
        while listening_port(process.pid) is None:
            if process.poll() is not None:
                raise RuntimeError("the program ended before listening:\n" + process.stderr.read())
            time.sleep(0.002)
        return (time.monotonic() - started) * 1000
    finally:
        process.terminate()
        process.wait()
        process.stderr.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "zandivo"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="zandivo-bench-")
    try:
        time_to_listen(args.program, home)  # creates the identity
        stored = [time_to_listen(args.program, home) for _ in range(args.runs)]
        fresh = []
        for _ in range(args.runs):
            shutil.rmtree(os.path.join(home, "data"))
            fresh.append(time_to_listen(args.program, home))
    finally:
        shutil.rmtree(home)
    print(f"listening with a stored identity: median {statistics.median(stored):.1f} ms "
          f"(min {min(stored):.1f}, max {max(stored):.1f}, {args.runs} runs; target 100 ms)")
    print(f"listening with a new identity:    median {statistics.median(fresh):.1f} ms "
          f"(min {min(fresh):.1f}, max {max(fresh):.1f}, {args.runs} runs)")


if __name__ == "__main__":
    main()

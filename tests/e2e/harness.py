"""Runs the real program for end-to-end tests: its own temporary HOME, no session bus (the
store key falls back to a file), a system bus address that leads nowhere (advertising fails
fast), and optionally a private Xvfb, on which the tests use the window as a user would."""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, os.path.abspath(TOOLS))

import zandivo_phone  # noqa: E402

PROGRAM = os.environ.get("ZANDIVO_PROGRAM", os.path.join(os.path.dirname(__file__), "..", "..", "build", "zandivo"))
TIMEOUT = 10.0


def find_windows(display, *criteria):
    """The windows `xdotool search` finds on `display`. xdotool ends on the first X error, which
    a window that closes during its walk of the window tree raises (the program makes and drops
    short-lived windows as it starts), so such a walk is made again, a few times at most."""
    for _ in range(10):
        search = subprocess.run(["xdotool", "search", *criteria], env=dict(os.environ, DISPLAY=display),
                                capture_output=True, text=True, timeout=TIMEOUT)
        if "X Error" not in search.stderr:
            break
    return search.stdout.split()


def start_window_manager(display):
    """Openbox on `display`, once it manages new windows. It announces itself before it is ready,
    and a window mapped while it starts is never managed (never shown), so it is ready once a
    probe window (xmessage) gets shown. The caller terminates and waits for it."""
    environment = dict(os.environ, DISPLAY=display)
    openbox = subprocess.Popen(["openbox", "--sm-disable"], env=environment,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        probe = subprocess.Popen(["xmessage", "-name", "zandivo-probe", "probe"], env=environment,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            shown_by = time.monotonic() + 0.25
            while time.monotonic() < shown_by:
                if find_windows(display, "--onlyvisible", "--classname", "zandivo-probe"):
                    return openbox
                time.sleep(0.025)
        finally:
            probe.terminate()
            probe.wait(TIMEOUT)
    openbox.terminate()
    openbox.wait(TIMEOUT)
    raise RuntimeError("openbox did not start")


def listening_port(pid):
    """The TCP port process `pid` listens on, or None while it listens on none: its socket
    inodes (/proc/PID/fd) matched against the LISTEN entries of its network namespace."""
    inodes = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:  # the process has been reaped
        return None
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:  # closed meanwhile
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    if not inodes:
        return None
    ports = set()
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as lines:
                next(lines)  # the column titles
                for line in lines:
                    fields = line.split()
                    local_address, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and inode in inodes:  # 0A: TCP_LISTEN
                        ports.add(int(local_address.rsplit(":", 1)[1], 16))
        except FileNotFoundError:  # the process has just ended, or (tcp6) the system has no IPv6
            pass
    if len(ports) > 1:
        raise AssertionError(f"process {pid} listens on several ports: {sorted(ports)}")
    return ports.pop() if ports else None


def pin_from_fingerprint(fingerprint):
    """The PIN the PC shows: the first eight bytes, big-endian, modulo 1000000, six digits."""
    return "%06d" % (int.from_bytes(fingerprint[:8], "big") % 1000000)


class Xvfb:
    """A virtual X server on a free display, for as long as the object lives."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self._process.terminate()
        self._process.wait(TIMEOUT)


_shared_xvfb = None


def shared_xvfb():
    """One virtual X server for every test of the process, stopped when Python exits."""
    global _shared_xvfb
    if _shared_xvfb is None:
        _shared_xvfb = Xvfb()
        atexit.register(_shared_xvfb.stop)
    return _shared_xvfb


class Home:
    """A temporary HOME with its XDG folders; removed by cleanup()."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="zandivo-e2e-")
        for name in ("data", "config", "cache"):
            os.makedirs(os.path.join(self.path, name))
        # The user's own, as the XDG rules require; the running copy is found there.
        os.makedirs(self.runtime_folder(), mode=0o700)

    def runtime_folder(self):
        return os.path.join(self.path, "runtime")

    def store_folder(self):
        return os.path.join(self.path, "data", "Zandivo", "Zandivo")

    def environment(self):
        return {
            "HOME": self.path,
            "XDG_DATA_HOME": os.path.join(self.path, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.path, "config"),
            "XDG_CACHE_HOME": os.path.join(self.path, "cache"),
            "XDG_RUNTIME_DIR": self.runtime_folder(),
        }

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Program:
    """build/zandivo, with its standard error collected line by line and the port it listens on."""

    def __init__(self, home, display=None):
        self.display = display
        self._lines = []
        self._changed = threading.Condition()
        self._process = subprocess.Popen([PROGRAM], env=self.environment(home, display), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._collector = threading.Thread(target=self._collect, daemon=True)
        self._collector.start()
        self.port = self._wait_for_listening()

    @staticmethod
    def environment(home, display=None):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment.update(home.environment())
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(home.path, "no-system-bus")
        if display:
            environment["DISPLAY"] = display
            environment["QT_QPA_PLATFORM"] = "xcb"
        else:
            environment["QT_QPA_PLATFORM"] = "offscreen"
        return environment

    def _wait_for_listening(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            port = listening_port(self._process.pid)
            if port is not None:
                return port
            if self._process.poll() is not None or time.monotonic() > deadline:
                ended = "running" if self._process.poll() is None else f"ended with {self._process.returncode}"
                raise AssertionError(f"the program did not listen ({ended}):\n" + "\n".join(self.lines()))
            time.sleep(0.01)

    def _collect(self):
        for raw in self._process.stderr:
            with self._changed:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def lines(self):
        with self._changed:
            return list(self._lines)

    def wait_for_line(self, pattern, since=0, timeout=TIMEOUT):
        """The first line from index `since` on that matches; fails after the timeout."""
        pattern = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self._lines[since:]:
                    if pattern.search(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self._process.poll() is not None and not self._changed.wait(0.1)):
                    raise AssertionError(f"no line matching {pattern.pattern!r} in:\n" + "\n".join(self._lines))
                self._changed.wait(min(remaining, 0.2))

    def mark(self):
        """Index of the next line, for lines written from now on."""
        with self._changed:
            return len(self._lines)

    def session_lines(self, since=0):
        prefixes = ("Session error: ", "Decode error: ", "Command decode error: ")
        return [line for line in self.lines()[since:] if line.startswith(prefixes)]

    def stop(self):
        """SIGTERM, the orderly shutdown; the exit code."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
        try:
            return self._process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
            raise
        finally:
            self._collector.join(TIMEOUT)
            self._process.stderr.close()

    def kill(self):
        """SIGKILL: no shutdown, no chance to finish a write."""
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait(TIMEOUT)
        self._collector.join(TIMEOUT)
        self._process.stderr.close()

    def running(self):
        return self._process.poll() is None

    def press(self, keys):
        """Brings the window to the keyboard and presses the keys there (xdotool names, such as
        alt+a), as the user at the PC does."""
        environment = dict(os.environ, DISPLAY=self.display)
        window = find_windows(self.display, "--sync", "--onlyvisible", "--pid", str(self._process.pid),
                              "--name", "^Zandivo$")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=environment, timeout=TIMEOUT, check=True)
        subprocess.run(["xdotool", "key", keys], env=environment, timeout=TIMEOUT, check=True)

    def allow(self):
        """Allows the oldest pairing request in the window (Alt+A)."""
        self.press("alt+a")

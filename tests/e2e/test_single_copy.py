"""One running copy per user: a second launch brings the running copy's window forward and
ends, so that two copies never write the same store."""

import os
import socket
import subprocess
import time
import unittest

from harness import PROGRAM, TIMEOUT, Home, Program, Xvfb, find_windows, start_window_manager, zandivo_phone

HOST = "127.0.0.1"


def eventually(condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class SingleCopyTest(unittest.TestCase):
    """The program under a private X server with a window manager, in a HOME of its own."""

    def setUp(self):
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        self.display = xvfb.display
        openbox = start_window_manager(self.display)
        self.addCleanup(openbox.wait, TIMEOUT)
        self.addCleanup(openbox.terminate)
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.program = Program(self.home, self.display)
        self.addCleanup(self.program.stop)
        self.assertTrue(eventually(lambda: self.windows()), "the window did not appear")
        self.window = self.windows()[0]

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=TIMEOUT)

    def windows(self):
        """The program's main window while it is shown (mapped and not minimised)."""
        return find_windows(self.display, "--onlyvisible", "--name", "^Zandivo$")

    def minimize(self):
        self.xdotool("windowminimize", self.window)
        self.assertTrue(eventually(lambda: not self.windows()), "the window stayed on the screen")

    def launch_again(self):
        return subprocess.run([PROGRAM], env=Program.environment(self.home, self.display), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def assertStillServing(self):
        self.assertTrue(self.program.running())
        connection = zandivo_phone.Connection(HOST, self.program.port)
        connection.close()

    def test_a_second_launch_shows_the_running_copys_window_and_ends(self):
        self.minimize()
        second = self.launch_again()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertNotIn("advertising", second.stderr)
        self.assertTrue(eventually(lambda: self.windows()), "the running copy did not show its window")
        self.assertStillServing()

    def test_the_channel_takes_nothing_but_the_request_to_show_the_window(self):
        self.minimize()
        channel = os.path.join(self.home.runtime_folder(), "zandivo")
        for name, payload in [("another request", b"approve A1\n"), ("a PIN", b"123456\n"),
                              ("the request cut short", b"show window"), ("nothing", b""),
                              ("a flood", bytes(1 << 20))]:
            with self.subTest(name):
                caller = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                caller.settimeout(TIMEOUT)
                caller.connect(channel)
                try:
                    caller.sendall(payload)
                    # The program ends the connection without a word.
                    self.assertEqual(caller.recv(1), b"")
                except (BrokenPipeError, ConnectionResetError):
                    pass
                finally:
                    caller.close()
        time.sleep(0.5)
        self.assertEqual(self.windows(), [])
        self.assertStillServing()


if __name__ == "__main__":
    unittest.main()

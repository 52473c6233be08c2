"""tools/phone as a user runs it: the commands it lists, the PCs it finds, and the warning when a
PC shows another certificate than the one pinned for it."""

import base64
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from harness import TIMEOUT, TOOLS, zandivo_phone
from test_sessions import HOST, ProgramTestCase

PHONE = os.path.join(TOOLS, "phone")


def run_phone(*arguments, path=None):
    environment = dict(os.environ)
    if path is not None:
        environment["PATH"] = path
    return subprocess.run([sys.executable, PHONE, *arguments], env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=TIMEOUT)


class CommandListTest(ProgramTestCase):
    def test_help_lists_every_command_and_the_pc_knows_each_of_them(self):
        listed = [name for group in zandivo_phone.COMMANDS.values() for name in group]
        help_text = run_phone("--help").stdout
        for name in listed:
            self.assertRegex(help_text, rf"\n +{name} ")
        self.pair().close()
        # Without a display nothing is pressed on the test's screen; a command the PC does not
        # know would be answered "unsupported".
        self.assertEqual(self.program.stop(), 0)
        self.program = self.start_program(with_display=False)
        session = self.phone().connect(HOST, self.program.port, self.fail)
        self.addCleanup(session.close)
        for name in listed:
            if name != "unpair":
                with self.subTest(name):
                    self.assertNotEqual(session.command(name).get("status"), "unsupported")
        session.unpair()


class CertificateWarningTest(ProgramTestCase):
    def test_a_pc_with_another_certificate_than_the_pinned_one_is_warned_about(self):
        state = os.path.join(self.home.path, "phone.json")
        with open(state, "w", encoding="utf-8") as file:
            json.dump({"deviceID": "A1", "servers": {HOST: base64.b64encode(bytes(32)).decode()}}, file)
        result = run_phone(f"{HOST}:{self.program.port}", "ping", "--state", state)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"phone: warning: {HOST} presents another certificate than the one pinned for it",
                      result.stderr)
        self.assertIn("the PC asks for its PIN", result.stderr)

    def test_the_pinned_certificate_raises_no_warning(self):
        state = os.path.join(self.home.path, "phone.json")
        known = zandivo_phone.KnownServers(state)
        self.pair(self.phone(known=known)).close()
        result = run_phone(f"{HOST}:{self.program.port}", "ping", "--state", state, "--id", "A1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("warning", result.stderr)


class BrowseTest(unittest.TestCase):
    """avahi-browse is replaced by a script that answers as it does."""

    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="zandivo-phone-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.bin], check=True))

    def fake_avahi_browse(self, output):
        path = os.path.join(self.bin, "avahi-browse")
        with open(path, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n[ \"$*\" = '--resolve --terminate --parsable _zandivo._tcp' ] || exit 9\n"
                       f"cat <<'END'\n{output}END\n")
        os.chmod(path, stat.S_IRWXU)

    def test_lists_each_resolved_pc_once(self):
        self.fake_avahi_browse(
            "+;eth0;IPv4;Den\\032PC;_zandivo._tcp;local\n"
            "=;eth0;IPv4;Den\\032PC;_zandivo._tcp;local;den.local;192.168.1.5;40123;\"ip=192.168.1.5\"\n"
            "=;wlan0;IPv4;Den\\032PC;_zandivo._tcp;local;den.local;192.168.1.5;40123;\"ip=192.168.1.5\"\n"
            "=;eth0;IPv4;Office;_zandivo._tcp;local;office.local;192.168.1.9;41000;\"ip=192.168.1.9\"\n")
        result = run_phone("--browse", path=self.bin + os.pathsep + os.environ["PATH"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Den PC\t192.168.1.5:40123\nOffice\t192.168.1.9:41000\n")

    def test_without_avahi_browse_it_says_what_to_install(self):
        result = run_phone("--browse", path=self.bin)
        self.assertEqual(result.returncode, 1)
        self.assertIn("avahi-utils", result.stderr)


if __name__ == "__main__":
    unittest.main()

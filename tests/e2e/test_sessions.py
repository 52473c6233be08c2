"""The real program against the phone simulator's code, over TLS on loopback, with its window
on a private X server where the tests allow phones as the user at the PC does."""

import os
import subprocess
import sys
import time
import unittest

from harness import TOOLS, Home, Program, pin_from_fingerprint, shared_xvfb, zandivo_phone

HOST = "127.0.0.1"
SUCCESS = {"status": "success"}
class ProgramTestCase(unittest.TestCase):
    """One program per test, in a HOME of its own."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.program = self.start_program()

    def start_program(self, with_display=True):
        program = Program(self.home, shared_xvfb().display if with_display else None)
        self.addCleanup(program.stop)
        return program

    def known(self):
        return zandivo_phone.KnownServers(os.path.join(self.home.path, "phone.json"))

    def phone(self, name="Kitchen", device_id="A1", known=None):
        return zandivo_phone.Phone(name, device_id, "kitchen.local", known if known is not None else self.known())

    def raw(self):
        connection = zandivo_phone.Connection(HOST, self.program.port)
        self.addCleanup(connection.close)
        return connection

    def pair(self, phone=None, messages=None):
        """An approved session, paired with the PIN the PC shows and allowed in its window."""
        phone = phone or self.phone()
        session = phone.connect(HOST, self.program.port, self.correct_pin, on_message=self.recorder(messages),
                                on_waiting=self.program.allow)
        self.addCleanup(session.close)
        return session

    def correct_pin(self):
        probe = zandivo_phone.Connection(HOST, self.program.port)
        probe.close()
        return pin_from_fingerprint(probe.server_fingerprint)

    @staticmethod
    def recorder(messages):
        return None if messages is None else messages.append

    def assertClosed(self, connection):
        self.assertIsNone(connection.receive_frame())


class PairingTest(ProgramTestCase):
    def test_correct_pin_and_consent_approve_and_commands_are_answered(self):
        messages = []
        session = self.pair(messages=messages)
        self.assertEqual([m["type"] for m in messages], ["challenge", "approved"])
        self.assertEqual(session.command("ping"), SUCCESS)
        self.assertEqual(session.command("bogus"),
                         {"status": "unsupported", "reason": 'Command "bogus" is not implemented on Windows'})
        # The keys are pressed on the private X server (into nothing that matters).
        for command in ("ytPlayPause", "volumeUp", "spLikeSong"):
            with self.subTest(command):
                self.assertEqual(session.command(command, step=0.05 if command == "volumeUp" else None), SUCCESS)
        self.assertEqual(self.program.session_lines(), [])

    def test_the_pin_alone_approves_nothing(self):
        connection = self.raw()
        connection.send_message(self.phone().handshake(None))
        self.assertEqual(connection.receive_message()["type"], "challenge")
        # Anyone on the network can work the PIN out from the challenge.
        connection.send_message({"pin": pin_from_fingerprint(connection.server_fingerprint)})
        connection.set_timeout(1.0)
        with self.assertRaises(zandivo_phone.PhoneError):
            connection.receive_message()
        connection.set_timeout(zandivo_phone.APPROVAL_TIMEOUT)
        self.program.press("alt+d")
        self.assertEqual(connection.receive_message(), {"type": "denied"})
        self.assertClosed(connection)

    def test_challenge_carries_the_certificate_fingerprint(self):
        connection = self.raw()
        connection.send_message(self.phone().handshake(None))
        challenge = connection.receive_message()
        self.assertEqual(challenge["type"], "challenge")
        self.assertEqual(len(challenge["payload"]), 44)
        self.assertEqual(zandivo_phone.base64.b64decode(challenge["payload"]), connection.server_fingerprint)

    def test_wrong_pin_is_denied_and_the_phone_may_try_again(self):
        wrong = "000000" if self.correct_pin() != "000000" else "000001"
        connection = self.raw()
        connection.send_message(self.phone().handshake(None))
        self.assertEqual(connection.receive_message()["type"], "challenge")
        connection.send_message({"pin": wrong})
        self.assertEqual(connection.receive_message(), {"type": "denied"})
        started = time.monotonic()
        self.assertClosed(connection)
        self.assertGreaterEqual(time.monotonic() - started, 0.15)

        with self.assertRaises(zandivo_phone.PairingDenied):
            self.phone().connect(HOST, self.program.port, lambda: wrong)
        self.assertEqual(self.pair().command("ping"), SUCCESS)

    def test_unreadable_pin_answers_close_without_denied(self):
        cases = [
            ("a number", lambda c: c.send_message({"pin": 123456}), ["Decode error: "]),
            ("not JSON", lambda c: c.send_frame(b"123456"), ["Decode error: "]),
            ("the phone leaves", lambda c: c.close(), []),
        ]
        for name, answer, prefixes in cases:
            with self.subTest(name):
                mark = self.program.mark()
                connection = self.raw()
                connection.send_message(self.phone().handshake(None))
                self.assertEqual(connection.receive_message()["type"], "challenge")
                answer(connection)
                if prefixes:
                    self.program.wait_for_line("^Decode error: ", since=mark)
                    self.assertClosed(connection)
                else:
                    time.sleep(0.3)
                lines = self.program.session_lines(mark)
                self.assertEqual(len(lines), len(prefixes), lines)
                for line, prefix in zip(lines, prefixes):
                    self.assertTrue(line.startswith(prefix), line)

    def test_unpair_forgets_the_phone(self):
        known = self.known()
        session = self.pair(self.phone(known=known))
        self.assertIsNotNone(known.fingerprint(HOST))
        session.unpair()
        self.assertIsNone(known.fingerprint(HOST))

        # Even presenting the right fingerprint, the phone must pair again.
        connection = self.raw()
        connection.send_message(self.phone().handshake(connection.server_fingerprint))
        self.assertEqual(connection.receive_message()["type"], "challenge")


class TrustedReconnectionTest(ProgramTestCase):
    def test_a_paired_phone_comes_back_without_pin_even_after_a_restart(self):
        self.pair().close()
        self.assertEqual(self.program.stop(), 0)
        self.program = self.start_program()

        messages = []
        session = self.phone().connect(HOST, self.program.port, self.fail_if_asked, on_message=messages.append)
        self.addCleanup(session.close)
        self.assertEqual(messages, [{"type": "approved"}])
        self.assertEqual(session.command("ping"), SUCCESS)

    def test_without_the_right_fingerprint_the_phone_is_challenged(self):
        self.pair().close()
        fingerprint = self.raw().server_fingerprint
        for name, pinned in [("none", None), ("31 bytes", fingerprint[:31]),
                             ("last byte wrong", fingerprint[:31] + bytes([fingerprint[31] ^ 1]))]:
            with self.subTest(name):
                connection = self.raw()
                connection.send_message(self.phone().handshake(pinned))
                self.assertEqual(connection.receive_message()["type"], "challenge")
        with self.subTest("untrusted ID"):
            connection = self.raw()
            connection.send_message(self.phone(device_id="B2").handshake(fingerprint))
            self.assertEqual(connection.receive_message()["type"], "challenge")

    def test_without_a_display_key_commands_report_failure(self):
        self.pair().close()
        self.assertEqual(self.program.stop(), 0)
        self.program = self.start_program(with_display=False)
        session = self.phone().connect(HOST, self.program.port, self.fail_if_asked)
        self.addCleanup(session.close)
        # The key cannot be pressed, which the executor reports as a failure.
        self.assertEqual(session.command("ytPlayPause"),
                         {"status": "failure", "reason": "SendInput was rejected by the OS"})

    @staticmethod
    def fail_if_asked():
        raise AssertionError("a trusted phone with the pinned fingerprint was challenged")


class ConnectionTest(ProgramTestCase):
    def test_a_second_connection_of_the_device_drops_the_first(self):
        first = self.pair()
        second = self.phone().connect(HOST, self.program.port, TrustedReconnectionTest.fail_if_asked)
        self.addCleanup(second.close)
        self.assertClosed(first.connection)
        self.assertEqual(second.command("ping"), SUCCESS)

    def test_a_frame_that_does_not_decode_keeps_the_connection(self):
        session = self.pair()
        mark = self.program.mark()
        session.connection.send_frame(b'{"type":7}')
        self.assertEqual(session.command("ping"), SUCCESS)
        self.program.wait_for_line("^Command decode error: ", since=mark)
        lines = self.program.session_lines(mark)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("Command decode error: "), lines)

    def test_an_oversized_frame_ends_the_session_silently(self):
        session = self.pair()
        mark = self.program.mark()
        session.connection.send_raw(bytes.fromhex("00100001"))
        self.assertClosed(session.connection)
        self.assertEqual(self.program.session_lines(mark), [])
        # The device stays trusted.
        self.phone().connect(HOST, self.program.port, TrustedReconnectionTest.fail_if_asked).close()

    def test_a_command_then_the_phone_closing_its_side_is_answered(self):
        session = self.pair()
        session.connection.send_message({"type": "ping"})
        session.connection.shutdown_write()
        self.assertEqual(session.connection.receive_message(), SUCCESS)
        self.assertClosed(session.connection)

    def test_quit_drops_connected_phones(self):
        kitchen = self.pair()
        den = self.pair(self.phone("Den", "B2"))
        self.assertEqual(self.program.stop(), 0)
        self.assertClosed(kitchen.connection)
        self.assertClosed(den.connection)


class PhoneToolTest(ProgramTestCase):
    """tools/phone itself, as a user runs it."""

    def run_phone(self, *arguments):
        state = os.path.join(self.home.path, "phone-tool.json")
        return subprocess.run([sys.executable, os.path.join(TOOLS, "phone"), "--state", state, *arguments],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=30)

    def run_phone_allowed_on_pc(self, *arguments):
        """Runs the phone and, once it says that it waits for the PC, allows it in the window."""
        state = os.path.join(self.home.path, "phone-tool.json")
        phone = subprocess.Popen([sys.executable, os.path.join(TOOLS, "phone"), "--state", state, *arguments],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(phone.kill)
        said = []
        for line in phone.stderr:
            said.append(line)
            if "waiting for the PC to allow this phone" in line:
                self.program.allow()
                break
        stdout, stderr = phone.communicate(timeout=30)
        return subprocess.CompletedProcess(phone.args, phone.returncode, stdout, "".join(said) + stderr)

    def test_pairs_sends_commands_and_comes_back_trusted(self):
        server = f"{HOST}:{self.program.port}"
        result = self.run_phone_allowed_on_pc(server, "ping", "bogus", "--pin", self.correct_pin())
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "approved", "ping: success",
            'bogus: unsupported (Command "bogus" is not implemented on Windows)'])
        self.assertIn("PIN sent; waiting for the PC to allow this phone", result.stderr)

        result = self.run_phone(server, "ping")
        self.assertEqual((result.returncode, result.stdout), (0, "approved\nping: success\n"), result.stderr)
        self.assertNotIn("challenged", result.stderr)

        result = self.run_phone(server, "unpair")
        self.assertEqual((result.returncode, result.stdout), (0, "approved\nunpaired\n"), result.stderr)
        result = self.run_phone(server, "ping")
        self.assertEqual(result.returncode, 1)
        self.assertIn("give it with --pin", result.stderr)

    def test_failures_are_explained(self):
        server = f"{HOST}:{self.program.port}"
        wrong = "000000" if self.correct_pin() != "000000" else "000001"
        result = self.run_phone(server, "--pin", wrong)
        self.assertEqual(result.returncode, 3)
        self.assertIn("refused the PIN", result.stderr)

        result = self.run_phone(f"{HOST}:1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot connect to 127.0.0.1:1", result.stderr)

        result = self.run_phone("no-port-here")
        self.assertEqual(result.returncode, 2)
        self.assertIn("expected HOST:PORT", result.stderr)

        result = self.run_phone("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("HOST:PORT", result.stdout)


if __name__ == "__main__":
    unittest.main()

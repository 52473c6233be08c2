"""The real program killed with SIGKILL at random moments while phones pair and unpair: after
every kill the next start must load its store, with the same identity and the trusted phones as
they were just before or just after the change that was cut short."""

import os
import random
import threading
import unittest

from harness import Home, Program, Xvfb, pin_from_fingerprint, zandivo_phone

HOST = "127.0.0.1"
DEVICES = ["A1", "B2", "C3", "D4"]
KILLS = 50
# Long enough to land anywhere in the write that approving or unpairing makes, from the moment
# the last step that starts it has been taken.
LATEST_KILL = 0.06


def handshake(device_id, fingerprint):
    return zandivo_phone.Phone(f"Phone {device_id}", device_id, "phone.local").handshake(fingerprint)


def server_fingerprint(program):
    probe = zandivo_phone.Connection(HOST, program.port)
    probe.close()
    return probe.server_fingerprint


def trusted_devices(program, fingerprint):
    """The devices the running program approves without a PIN, and the identity it shows."""
    trusted = set()
    for device_id in DEVICES:
        connection = zandivo_phone.Connection(HOST, program.port)
        try:
            connection.send_message(handshake(device_id, fingerprint))
            answer = connection.receive_message()
        finally:
            connection.close()
        if answer == {"type": "approved"}:
            trusted.add(device_id)
    return trusted, connection.server_fingerprint


def pair(program, device_id, fingerprint, arm):
    """True once the program has said "approved", which it does only after the write. The
    user's Allow in the window is the last step, so the kill is armed right after it."""
    connection = zandivo_phone.Connection(HOST, program.port)
    try:
        connection.send_message(handshake(device_id, None))
        if (connection.receive_message() or {}).get("type") != "challenge":
            return False
        connection.send_message({"pin": pin_from_fingerprint(fingerprint)})
        program.allow()
        arm()
        return connection.receive_message() == {"type": "approved"}
    finally:
        connection.close()


def unpair(program, device_id, fingerprint, arm):
    """Never known to be done: the program closes the connection after the write, and so does
    the kill."""
    connection = zandivo_phone.Connection(HOST, program.port)
    try:
        connection.send_message(handshake(device_id, fingerprint))
        if connection.receive_message() == {"type": "approved"}:
            arm()
            connection.send_message({"type": "unpair"})
            connection.receive_frame()
    finally:
        connection.close()
    return False


class CrashSafetyTest(unittest.TestCase):
    def test_a_kill_at_any_moment_leaves_a_store_the_next_start_loads(self):
        seed = int(os.environ.get("ZANDIVO_CRASH_SEED", random.randrange(1 << 32)))
        chance = random.Random(seed)
        home = Home()
        self.addCleanup(home.cleanup)
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        program = Program(home, xvfb.display)
        self.addCleanup(lambda: program.kill())
        identity = server_fingerprint(program)
        trusted = set()

        for kill in range(KILLS):
            device_id = chance.choice(DEVICES)
            change = unpair if device_id in trusted else pair
            after = trusted ^ {device_id}
            killer = threading.Timer(chance.uniform(0, LATEST_KILL), program.kill)
            try:
                done = change(program, device_id, identity, killer.start)
            except (OSError, zandivo_phone.PhoneError):
                done = False
            if killer.is_alive():
                killer.join()
            program.kill()

            program = Program(home, xvfb.display)
            where = f"kill {kill + 1} during {change.__name__} {device_id} (ZANDIVO_CRASH_SEED={seed})"
            found, shown = trusted_devices(program, identity)
            self.assertEqual(shown, identity, where)
            self.assertIn(found, [after] if done else [trusted, after], where)
            trusted = found
        self.assertFalse(os.path.exists(os.path.join(home.store_folder(), "store.dat.corrupt")))


if __name__ == "__main__":
    unittest.main()

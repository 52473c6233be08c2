"""The real program with its store on a small file system of its own, which the test fills.

Runs as root in a mount namespace of its own (CMake starts it under `unshare --mount
--propagation private`), so the tmpfs it mounts is seen by nobody else and goes with it."""

import errno
import os
import subprocess
import time
import unittest

from harness import Home, Program, pin_from_fingerprint, shared_xvfb, zandivo_phone

HOST = "127.0.0.1"
APPROVED = {"type": "approved"}


def in_private_mount_namespace():
    """Root, in a mount namespace other than the one it was started from, whose mounts
    propagate nowhere."""
    if os.geteuid() != 0:
        return False
    try:
        if os.readlink("/proc/self/ns/mnt") == os.readlink(f"/proc/{os.getppid()}/ns/mnt"):
            return False
    except OSError:
        return False
    with open("/proc/self/mountinfo") as mounts:
        return all(" shared:" not in line.split(" - ")[0] for line in mounts)


class Disk:
    """A 256 KiB tmpfs on the program's store folder."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", folder], check=True)
        self.filler = os.path.join(folder, "filler")

    def fill(self):
        with open(self.filler, "ab", buffering=0) as filler:
            for size in (65536, 1):
                try:
                    while True:
                        filler.write(bytes(size))
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise

    def drain(self):
        os.remove(self.filler)

    def unmount(self):
        subprocess.run(["umount", "--lazy", self.folder], check=True)


@unittest.skipUnless(in_private_mount_namespace(), "needs root in a mount namespace of its own")
class StoreFailureTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.disk = Disk(self.home.store_folder())
        self.addCleanup(self.disk.unmount)
        self.program = self.start_program()
        self.fingerprint = self.connection().server_fingerprint

    def start_program(self):
        # Phones are allowed in the window, as the user at the PC does.
        program = Program(self.home, shared_xvfb().display)
        self.addCleanup(program.stop)
        return program

    def store(self):
        with open(os.path.join(self.home.store_folder(), "store.dat"), "rb") as store:
            return store.read()

    def connection(self):
        connection = zandivo_phone.Connection(HOST, self.program.port)
        self.addCleanup(connection.close)
        return connection

    def handshake(self, connection, device_id, name, pinned=True):
        phone = zandivo_phone.Phone(name, device_id, "phone.local")
        connection.send_message(phone.handshake(self.fingerprint if pinned else None))
        return connection.receive_message()

    def pair(self, device_id, name):
        connection = self.connection()
        self.assertEqual(self.handshake(connection, device_id, name, pinned=False)["type"], "challenge")
        connection.send_message({"pin": pin_from_fingerprint(self.fingerprint)})
        self.program.allow()
        return connection, connection.receive_message()

    def new_lines(self, mark):
        return [line for line in self.program.lines()[mark:] if "advertising" not in line]

    def test_on_a_full_disk_trusted_phones_still_come_in_and_the_store_stays_whole(self):
        _, answer = self.pair("A1", "Kitchen")
        self.assertEqual(answer, APPROVED)
        stored = self.store()
        self.disk.fill()

        with self.subTest("unchanged phone: nothing to write"):
            mark = self.program.mark()
            self.assertEqual(self.handshake(self.connection(), "A1", "Kitchen"), APPROVED)
            time.sleep(0.3)
            self.assertEqual(self.new_lines(mark), [])
        with self.subTest("renamed phone: the refresh fails, the phone is let in"):
            mark = self.program.mark()
            self.assertEqual(self.handshake(self.connection(), "A1", "Den"), APPROVED)
            line = self.program.wait_for_line("^Trusted device not refreshed: ", since=mark)
            self.assertIn("No space left on device", line)
            time.sleep(0.3)
            self.assertEqual(self.new_lines(mark), [line])
        with self.subTest("new phone: no pairing without a stored trust"):
            mark = self.program.mark()
            connection, answer = self.pair("B2", "Hall")
            self.assertIsNone(answer)
            self.program.wait_for_line("^Session error: Cannot write .*No space left on device", since=mark)
        self.assertEqual(self.store(), stored)

        self.assertEqual(self.program.stop(), 0)
        self.disk.drain()
        self.program = self.start_program()
        self.assertEqual(self.connection().server_fingerprint, self.fingerprint)
        self.assertEqual(self.handshake(self.connection(), "A1", "Kitchen"), APPROVED)
        self.assertEqual(self.handshake(self.connection(), "B2", "Hall")["type"], "challenge")

    def test_a_phone_removed_while_its_approval_is_being_saved_ends_untrusted_and_closed(self):
        first, answer = self.pair("A1", "Kitchen")
        self.assertEqual(answer, APPROVED)
        self.disk.fill()

        # The phone comes in again under a new name: the program saves that, and the full disk
        # keeps the save going. Meanwhile its first connection unpairs it.
        second = self.connection()
        second.send_message(zandivo_phone.Phone("Den", "A1", "phone.local").handshake(self.fingerprint))
        time.sleep(0.02)
        first.send_message({"type": "unpair"})
        time.sleep(0.02)
        self.disk.drain()

        self.assertIsNone(first.receive_frame())
        answer = second.receive_message()
        self.assertNotEqual(answer, APPROVED)
        if answer is not None:
            self.assertEqual(answer["type"], "challenge")

        self.assertEqual(self.program.stop(), 0)
        self.program = self.start_program()
        self.assertEqual(self.handshake(self.connection(), "A1", "Kitchen")["type"], "challenge")


if __name__ == "__main__":
    unittest.main()

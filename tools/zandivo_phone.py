"""A phone for Zandivo, written from the wire protocol alone.

Frames are a 4-byte big-endian payload length followed by the payload; every payload is
one compact JSON object in UTF-8. The phone speaks first with its handshake; the PC answers
"approved", or "challenge" (carrying its certificate fingerprint), after which the phone
sends the PIN shown on the PC. The PC answers "approved" once its user has allowed the phone
too (which may take a while), or "denied". Once approved the phone sends commands and the PC
answers each with a result, except "unpair", after which the PC closes the connection.

Standard library only, so that it runs with any Python 3 and the end-to-end tests drive
exactly this code.
"""

import argparse
import base64
import getpass
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import uuid

MAX_PAYLOAD = 1048576
# After the PIN the PC waits up to two minutes for its user to allow the phone.
APPROVAL_TIMEOUT = 130.0
DEFAULT_NAME = "Phone simulator"
DEFAULT_HOST_NAME = "phone-simulator.local"

SERVICE_TYPE = "_zandivo._tcp"

# Every command type a phone can send, by group, with what the PC shows for it.
COMMANDS = {
    "Media and windows": {
        "togglePlayPause": "Play/Pause", "seekForward": "Seek Forward", "seekBackward": "Seek Backward",
        "volumeUp": "Volume Up", "volumeDown": "Volume Down", "toggleMute": "Toggle Mute",
        "nextTrack": "Next Track", "previousTrack": "Previous Track",
        "closeFrontmostWindow": "Close Window", "minimizeFrontmostWindow": "Minimize Window",
        "toggleFullScreen": "Toggle Full Screen", "reload": "Reload",
    },
    "YouTube": {
        "ytPlayPause": "YT Play/Pause", "ytSeekForward": "YT Seek Forward",
        "ytSeekBackward": "YT Seek Backward", "ytNextVideo": "YT Next Video",
        "ytPreviousVideo": "YT Previous Video", "ytVolumeUp": "YT Volume Up",
        "ytVolumeDown": "YT Volume Down", "ytMuteUnmute": "YT Mute/Unmute", "ytFullscreen": "YT Fullscreen",
    },
    "YouTube Music": {
        "ytmPlayPause": "YTM Play/Pause", "ytmNextSong": "YTM Next Song",
        "ytmPreviousSong": "YTM Previous Song", "ytmVolumeUp": "YTM Volume Up",
        "ytmVolumeDown": "YTM Volume Down", "ytmLikeSong": "YTM Like", "ytmDislikeOrNext": "YTM Dislike/Next",
        "ytmMuteUnmute": "YTM Mute/Unmute", "ytmFullscreen": "YTM Fullscreen",
        "ytmToggleQueue": "YTM Toggle Queue",
    },
    "Spotify": {
        "spPlayPause": "SP Play/Pause", "spNextTrack": "SP Next Track", "spPreviousTrack": "SP Previous Track",
        "spShuffle": "SP Shuffle", "spRepeat": "SP Repeat", "spMuteUnmute": "SP Mute/Unmute",
        "spLikeSong": "SP Like Song",
    },
    "Netflix": {
        "nfPlayPause": "NF Play/Pause", "nfSeekForward": "NF Seek Forward", "nfSeekBackward": "NF Seek Backward",
        "nfNextEpisode": "NF Next Episode", "nfVolumeUp": "NF Volume Up", "nfVolumeDown": "NF Volume Down",
        "nfMuteUnmute": "NF Mute/Unmute", "nfFullscreen": "NF Fullscreen", "nfSkipIntro": "NF Skip Intro",
    },
    "Session": {
        "ping": "Ping", "unpair": "Unpair (the PC forgets this phone)",
    },
}

EXIT_ERROR = 1
EXIT_DENIED = 3
EXIT_COMMAND_FAILED = 4


class PhoneError(Exception):
    """Something the user should read: the connection, the server or the state file failed."""


class PairingDenied(PhoneError):
    pass


class ConnectionEnded(PhoneError):
    pass


def compact_json(message):
    return json.dumps(message, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


class Connection:
    """One TLS connection to the PC, reading and writing whole frames.

    The PC's certificate is self-signed, so TLS verifies nothing here; the phone decides
    whom to trust by the certificate's SHA-256 fingerprint instead.
    """

    def __init__(self, host, port, timeout=10.0):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        try:
            raw = socket.create_connection((host, port), timeout=timeout)
        except OSError as error:
            raise PhoneError(f"cannot connect to {host}:{port}: {error.strerror or error}") from None
        try:
            self._socket = context.wrap_socket(raw, server_hostname=None)
        except (OSError, ssl.SSLError) as error:
            raw.close()
            raise PhoneError(f"TLS handshake with {host}:{port} failed: {error}") from None
        self.server_fingerprint = hashlib.sha256(self._socket.getpeercert(binary_form=True)).digest()
        self._buffer = b""

    def set_timeout(self, seconds):
        self._socket.settimeout(seconds)

    def send_frame(self, payload):
        self.send_raw(frame(payload))

    def send_raw(self, data):
        try:
            self._socket.sendall(data)
        except OSError as error:
            raise ConnectionEnded(f"the PC closed the connection ({error})") from None

    def send_message(self, message):
        self.send_frame(compact_json(message))

    def receive_frame(self):
        """The next payload, or None when the PC has closed the connection."""
        header = self._receive_exactly(4)
        if header is None:
            return None
        (length,) = struct.unpack(">I", header)
        if length > MAX_PAYLOAD:
            raise PhoneError(f"the PC sent a frame of {length} bytes (max {MAX_PAYLOAD})")
        return self._receive_exactly(length)

    def receive_message(self):
        """The next message as a dict, or None when the PC has closed the connection."""
        payload = self.receive_frame()
        if payload is None:
            return None
        try:
            message = json.loads(payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            raise PhoneError(f"the PC sent a message that is not JSON: {error}") from None
        if not isinstance(message, dict):
            raise PhoneError(f"the PC sent a message that is not an object: {payload!r}")
        return message

    def shutdown_write(self):
        """Ends our side at the TCP level and keeps reading (TLS itself has no half-close)."""
        duplicate = socket.socket(fileno=os.dup(self._socket.fileno()))
        try:
            duplicate.shutdown(socket.SHUT_WR)
        finally:
            duplicate.close()

    def close(self):
        try:
            self._socket.close()
        except OSError:
            pass

    def _receive_exactly(self, count):
        while len(self._buffer) < count:
            try:
                chunk = self._socket.recv(65536)
            except socket.timeout:
                raise PhoneError("timed out waiting for the PC") from None
            except (ssl.SSLError, OSError):
                chunk = b""
            if not chunk:
                return None
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data


class KnownServers:
    """The phone's memory: its own device ID and the fingerprint it pinned for each PC.

    A PC is remembered by its host (the address as given), since it picks a new port at
    every start.
    """

    def __init__(self, path):
        self.path = path
        try:
            with open(path, encoding="utf-8") as file:
                self._data = json.load(file)
        except FileNotFoundError:
            self._data = {}
        except (OSError, ValueError) as error:
            raise PhoneError(f"cannot read {path}: {error}") from None
        if not isinstance(self._data, dict) or not isinstance(self._data.get("servers", {}), dict):
            raise PhoneError(f"{path} is not a phone state file")

    @staticmethod
    def default_path():
        config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
        return os.path.join(config, "zandivo-phone", "state.json")

    def device_id(self):
        if "deviceID" not in self._data:
            self._data["deviceID"] = str(uuid.uuid4()).upper()
            self.save()
        return self._data["deviceID"]

    def fingerprint(self, host):
        text = self._data.get("servers", {}).get(host)
        return base64.b64decode(text) if text else None

    def remember(self, host, fingerprint):
        self._data.setdefault("servers", {})[host] = base64.b64encode(fingerprint).decode("ascii")
        self.save()

    def forget(self, host):
        if self._data.get("servers", {}).pop(host, None) is not None:
            self.save()

    def save(self):
        directory = os.path.dirname(self.path)
        try:
            if directory:
                os.makedirs(directory, exist_ok=True)
            temporary = self.path + ".tmp"
            with open(temporary, "w", encoding="utf-8") as file:
                json.dump(self._data, file, indent=2)
            os.replace(temporary, self.path)
        except OSError as error:
            raise PhoneError(f"cannot write {self.path}: {error}") from None


class Session:
    """An approved connection: commands and their results."""

    def __init__(self, connection, host, known):
        self.connection = connection
        self._host = host
        self._known = known

    def command(self, command_type, step=None, seconds=None):
        """Sends one command and returns the PC's result (a dict with "status" and maybe "reason")."""
        message = {"type": command_type}
        if step is not None:
            message["step"] = step
        if seconds is not None:
            message["seconds"] = seconds
        self.connection.send_message(message)
        result = self.connection.receive_message()
        if result is None:
            raise ConnectionEnded("the PC closed the connection before answering")
        return result

    def unpair(self):
        """The PC forgets this phone and closes the connection without an answer."""
        self.connection.send_message({"type": "unpair"})
        answer = self.connection.receive_message()
        if answer is not None:
            raise PhoneError(f"unexpected answer to unpair: {answer}")
        if self._known is not None:
            self._known.forget(self._host)
        self.connection.close()

    def wait_until_closed(self):
        """Blocks until the PC ends the connection (no timeout)."""
        self.connection._socket.settimeout(None)
        while self.connection.receive_frame() is not None:
            pass

    def close(self):
        self.connection.close()


class Phone:
    """Who the phone is, and how it gets an approved connection."""

    def __init__(self, name=DEFAULT_NAME, device_id=None, host_name=DEFAULT_HOST_NAME, known=None):
        self.known = known
        self.name = name
        self.device_id = device_id or (known.device_id() if known else str(uuid.uuid4()).upper())
        self.host_name = host_name

    def handshake(self, pinned_fingerprint):
        message = {"deviceName": self.name, "deviceID": self.device_id}
        if self.host_name is not None:
            message["hostName"] = self.host_name
        if pinned_fingerprint is not None:
            message["pinnedCertFingerprint"] = base64.b64encode(pinned_fingerprint).decode("ascii")
        return message

    def connect(self, host, port, ask_pin, pin_fingerprint=True, timeout=10.0, on_message=None,
                on_waiting=None, on_changed_certificate=None):
        """An approved Session. ask_pin() is called only when the PC challenges, and returns the PIN text.

        on_message, when given, sees every server message (for tracing); on_waiting is called
        once the PIN is sent, while the PC waits for its user to allow the phone;
        on_changed_certificate(pinned, presented) when the PC shows another certificate than the
        one pinned for it.
        """
        connection = Connection(host, port, timeout)
        try:
            pinned = self.known.fingerprint(host) if (self.known and pin_fingerprint) else None
            if pinned is not None and pinned != connection.server_fingerprint and on_changed_certificate:
                on_changed_certificate(pinned, connection.server_fingerprint)
            connection.send_message(self.handshake(pinned))
            answer = self._next(connection, on_message)
            if answer.get("type") == "challenge":
                challenged = base64.b64decode(answer.get("payload", ""))
                # The fingerprint in the challenge must be that of the certificate the TLS
                # layer showed us; otherwise someone sits between us and the PC.
                if challenged != connection.server_fingerprint:
                    raise PhoneError("the challenge does not carry the certificate's fingerprint; not pairing")
                connection.send_message({"pin": ask_pin()})
                if on_waiting:
                    on_waiting()
                connection.set_timeout(max(timeout, APPROVAL_TIMEOUT))
                answer = self._next(connection, on_message)
                connection.set_timeout(timeout)
                if answer.get("type") == "denied":
                    raise PairingDenied("the PC refused the PIN, or its user did not allow this phone")
                if answer.get("type") != "approved":
                    raise PhoneError(f"unexpected answer to the PIN: {answer}")
                if self.known is not None:
                    self.known.remember(host, challenged)
            elif answer.get("type") != "approved":
                raise PhoneError(f"unexpected answer to the handshake: {answer}")
        except BaseException:
            connection.close()
            raise
        return Session(connection, host, self.known)

    @staticmethod
    def _next(connection, on_message):
        answer = connection.receive_message()
        if answer is None:
            raise ConnectionEnded("the PC closed the connection")
        if on_message:
            on_message(answer)
        return answer


def parse_server(text):
    host, separator, port = text.rpartition(":")
    if not separator or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, got {text!r}")
    return host.strip("[]"), int(port)


def browse(timeout):
    """The PCs that advertise on the local network, as (name, address, port), through avahi-browse."""
    if shutil.which("avahi-browse") is None:
        raise PhoneError("--browse needs avahi-browse (Debian package avahi-utils)")
    try:
        output = subprocess.run(["avahi-browse", "--resolve", "--terminate", "--parsable", SERVICE_TYPE],
                                capture_output=True, text=True, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        raise PhoneError(f"avahi-browse gave no answer within {timeout:g} s") from None
    if output.returncode != 0:
        raise PhoneError(f"avahi-browse failed: {output.stderr.strip()}")
    found = []
    for line in output.stdout.splitlines():
        # =;interface;protocol;name;type;domain;host;address;port;txt
        fields = line.split(";")
        if fields[0] != "=" or len(fields) < 9:
            continue
        # avahi-browse writes unusual characters of a name as a backslash and three decimals.
        name = re.sub(r"\\(\d{3})", lambda escape: chr(int(escape.group(1))), fields[3])
        entry = (name, fields[7], int(fields[8]))
        if entry not in found:
            found.append(entry)
    return found


def command_list():
    lines = ["commands a phone can send:"]
    for group, commands in COMMANDS.items():
        lines.append(f"  {group}:")
        for name, label in commands.items():
            lines.append(f"    {name:<26}{label}")
    return "\n".join(lines)


def build_parser():
    parser = argparse.ArgumentParser(
        prog="phone",
        description="A phone for Zandivo: pairs with the PC (the PIN it shows, and its user allows "
                    "the phone in the Zandivo window), then sends commands and prints each result. "
                    "The PC's address and port are in the line "
                    "'BonjourAdvertiser: advertising on ...' that it writes at start.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Commands are sent in order on one connection, e.g. 'togglePlayPause volumeUp ping'; "
               "'unpair' makes the PC forget this phone.\nExit status: 0 done, 1 error, "
               "3 pairing denied (wrong PIN, or not allowed on the PC), 4 a command was not "
               "successful.\n\n" + command_list())
    parser.add_argument("server", type=parse_server, nargs="?", metavar="HOST:PORT",
                        help="the PC's address and port")
    parser.add_argument("--browse", action="store_true",
                        help="list the PCs that advertise on the local network (with avahi-browse) and exit")
    parser.add_argument("commands", nargs="*", metavar="COMMAND", help="command types to send")
    parser.add_argument("--pin", help="the PIN shown on the PC (asked for when needed and not given)")
    parser.add_argument("--step", type=float, help='the "step" sent with every command (read by volumeUp/volumeDown)')
    parser.add_argument("--name", default=DEFAULT_NAME, help=f"device name shown on the PC (default: {DEFAULT_NAME})")
    parser.add_argument("--id", dest="device_id", help="device ID (default: one made up once and kept in the state file)")
    parser.add_argument("--host-name", default=DEFAULT_HOST_NAME, help=f"host name sent in the handshake (default: {DEFAULT_HOST_NAME})")
    parser.add_argument("--state", default=None,
                        help="state file with the device ID and the pinned fingerprints "
                             "(default: $XDG_CONFIG_HOME/zandivo-phone/state.json)")
    parser.add_argument("--no-pin-fingerprint", action="store_true",
                        help="do not present the remembered fingerprint (forces pairing)")
    parser.add_argument("--stay", action="store_true",
                        help="after the commands, keep the connection open until the PC closes it or Ctrl-C")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the PC (default: 10)")
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_intermixed_args(argv)
    if args.browse:
        try:
            for name, address, port in browse(args.timeout):
                print(f"{name}\t{address}:{port}")
        except PhoneError as error:
            print(f"phone: {error}", file=sys.stderr)
            return EXIT_ERROR
        return 0
    if args.server is None:
        parser.error("the PC's HOST:PORT is needed (or --browse to find it)")
    host, port = args.server
    try:
        known = KnownServers(args.state or KnownServers.default_path())
        phone = Phone(args.name, args.device_id, args.host_name, known)

        def ask_pin():
            if args.pin is not None:
                return args.pin
            if not sys.stdin.isatty():
                raise PhoneError("the PC asks for its PIN; give it with --pin")
            return getpass.getpass("PIN shown on the PC: ", stream=sys.stderr).strip()

        def trace(message):
            if message.get("type") == "challenge":
                print("challenged: the PC shows a PIN", file=sys.stderr)

        def waiting():
            print("PIN sent; waiting for the PC to allow this phone (Allow in the Zandivo window)",
                  file=sys.stderr, flush=True)

        def changed_certificate(pinned, presented):
            print(f"phone: warning: {host} presents another certificate than the one pinned for it "
                  f"(pinned {pinned.hex()[:16]}..., now {presented.hex()[:16]}...): Zandivo was "
                  "reinstalled or its data reset, or someone is in between; pairing again asks for "
                  "the PIN shown on the PC", file=sys.stderr, flush=True)

        session = phone.connect(host, port, ask_pin, not args.no_pin_fingerprint, args.timeout, trace,
                                waiting, changed_certificate)
        print("approved")
        all_succeeded = True
        for command in args.commands:
            if command == "unpair":
                session.unpair()
                print("unpaired")
                return 0
            result = session.command(command, step=args.step)
            reason = f" ({result['reason']})" if "reason" in result else ""
            print(f"{command}: {result.get('status')}{reason}")
            all_succeeded = all_succeeded and result.get("status") == "success"
        if args.stay:
            print("connected; Ctrl-C to leave", file=sys.stderr)
            try:
                session.wait_until_closed()
                print("the PC closed the connection", file=sys.stderr)
            except KeyboardInterrupt:
                pass
        session.close()
        return 0 if all_succeeded else EXIT_COMMAND_FAILED
    except PairingDenied as error:
        print(f"phone: {error}", file=sys.stderr)
        return EXIT_DENIED
    except PhoneError as error:
        print(f"phone: {error}", file=sys.stderr)
        return EXIT_ERROR
    except KeyboardInterrupt:
        return EXIT_ERROR

#!/usr/bin/python3
"""FTP server for Larkspan's tests: pyftpdlib on 127.0.0.1 with switches that inject faults.

Usage: /usr/bin/python3 ftpserver.py --root DIR [switches]

It listens on 127.0.0.1 (or --address) on a port chosen by the system (or --port) and prints "PORT <n>" on stdout once it accepts
connections (with --tls or --implicit-tls, "CERT <path>" of its self-signed certificate comes
first). It runs until SIGTERM, SIGINT or the end of its standard input, so a test that dies
never leaves it behind. Every command line it receives is written to --command-log (or to stderr), one per
line, exactly as received except that the argument of PASS is masked.

Switches:
  --user NAME / --password TEXT  the login with full rights (default "user" / "secret");
                                 "anonymous" (any password) may read the same root
  --no-mlsd            MLSD and MLST are answered 500 and left out of FEAT: LIST only
  --tls                explicit TLS (AUTH TLS/SSL, PBSZ, PROT) with a new self-signed
                       certificate for IP 127.0.0.1 and DNS localhost
  --implicit-tls       implicit TLS (ftps://): the handshake starts at the first byte, before
                       the greeting; the certificate is made as for --tls
  --tls-min VERSION    with --tls or --implicit-tls: refuse TLS versions below VERSION (1.2 or
                       1.3), e.g. 1.3 for a server that speaks TLS 1.3 only
  --tls13-upload-fault with TLS: break off every upload over a TLS 1.3 data connection after its
                       first 64 KiB (or at its end) with "426 Failure reading network stream.",
                       as vsftpd 3.0.3 does now and then
  --refuse CMD:GLOB    (repeatable) answer CMD with 550 when the name of its argument
                       matches GLOB (for CWD, LIST and MLSD: the whole path, e.g. "/docs");
                       CMD is one of RETR STOR DELE MKD RMD RNFR RNTO CWD LIST MLSD
  --drop-after N       close every data connection after N bytes moved (either way); 426
  --replace-after N:PATH  once RETRs have sent N bytes in all, replace the file PATH (a path as
                       the client names it) by PATH.next, content and time, as an upload of a
                       new version would; transfers under way go on reading the old file
  --stall SECONDS      every RETR and STOR moves nothing for SECONDS after its first 64 KiB
                       (a smaller download pauses at once, a smaller upload before its 226)
  --idle-timeout SECONDS  close a control connection idle that long, with 421
  --raw-list FILE      LIST and MLSD of any path send the lines of FILE, bytes unchanged,
                       each ended by CR LF
  --generated-listing PATH:BYTES  (repeatable) LIST and MLSD of the folder PATH (e.g. "/big")
                       send about BYTES of made-up file entries ("gen-00000001.bin", ...), made
                       as they are sent, so a listing of any length costs the server nothing;
                       the files themselves do not exist
  --command-log FILE   where received commands go (default stderr)
  --login-folder PATH  every login starts in PATH (e.g. "/pub/linux") instead of "/", so PWD
                       answers PATH; the folder is created under the root if missing
  --login-fail-delay SECONDS  pause before answering a wrong password (default 3)
  --hash-selected ALG  the algorithm HASH uses until OPTS HASH chooses another: SHA-256
                       (default), SHA-1 or MD5; FEAT lists "HASH SHA-256;SHA-1;MD5" with "*"
                       after it, and "XSHA256"
  --no-hash            HASH is answered 500 (OPTS HASH 501) and left out of FEAT; XSHA256 stays
  --wrong-hash         HASH and XSHA256 answer the digest of the file's content with one byte
                       added, so it matches no file (a client must see the mismatch)
  --greet-only N       greet only the first N control connections; later ones are accepted
                       and then left without a word (a server that takes connections it
                       cannot serve)
  --list-time-zone TZ  LIST lines give times in the local time of TZ (a POSIX zone such as
                       "XYZ-3", three hours ahead of UTC), as servers that list their own clock
                       do; MLSD and MDTM stay in UTC
  --address IP         listen on this address instead of 127.0.0.1 (the WAN benchmark's
                       servers listen in a network namespace of their own)
  --port N             listen on this port instead of one the system chooses
  --no-stdin-watch     keep running when stdin ends (for a server started by hand)
  --quiet              pyftpdlib logs warnings only (and commands go nowhere unless
                       --command-log is given)

Names that are not valid UTF-8 are served as the same bytes they have on disk.

Besides pyftpdlib's own commands (MDTM, SIZE, MFMT among them) it answers the hash commands of
the "HASH" draft: "HASH path" with "213 SHA-256 0-<size> <hex> <path>" (the algorithm in use, the
byte range, the digest in lower-case hex), "OPTS HASH ALG" with "200 ALG", and "XSHA256 path"
with "213 <hex>".

Timing faults (stalls, idle timeouts) are driven by this script's own loop, not by
pyftpdlib's scheduler: resetting one of that scheduler's timers changes a heap entry in place,
so its timers can fire long after they are due.
"""

import argparse
import copy
import fnmatch
import hashlib
import logging
import os
import posixpath
import shutil
import signal
import sys
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, FTPHandler
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop, RetryError
from pyftpdlib.log import config_logging, logger
from pyftpdlib.servers import FTPServer

# How long one turn of the main loop may wait for network events; bounds how late a stall
# ends, an idle connection is closed, or a stop request is noticed.
LOOP_TICK = 0.05
# Where a stalled transfer pauses: after this many bytes, or at the start of a smaller file.
STALL_AFTER = 64 * 1024
REFUSABLE = ("RETR", "STOR", "DELE", "MKD", "RMD", "RNFR", "RNTO", "CWD", "LIST", "MLSD", "SIZE")
PATH_REFUSALS = ("CWD", "LIST", "MLSD")  # matched against the whole path, not the name

stop_requested = threading.Event()


class Faults:
    """The fault switches of this run, shared by every connection."""

    drop_after = -1  # bytes; -1 = off
    tls13_upload_fault = False  # uploads over TLS 1.3 break off with 426
    stall = 0  # seconds; 0 = off
    idle_timeout = 0  # seconds; 0 = off
    raw_list = None  # bytes to send for every LIST and MLSD
    refusals = {}  # command -> [glob, ...]
    login_folder = "/"  # the virtual folder a session starts in
    hash_selected = "SHA-256"  # HASH's algorithm at the start of a session
    wrong_hash = False  # answer digests that match no file
    generated_listings = {}  # virtual folder -> bytes of made-up entries its listing sends
    greet_only = 0  # control connections greeted; later ones get nothing; 0 = all
    accepted = 0  # control connections accepted so far
    replace_after = -1  # bytes sent by RETRs before the file is replaced; -1 = off
    replace_path = None  # the file on disk that is replaced by its ".next"
    retr_sent = 0  # bytes sent by RETRs so far


class CommandLog:
    """Writes each received command line, as bytes, to a file or stderr."""

    out = None

    @classmethod
    def write(cls, raw_line):
        if cls.out is None:
            return
        verb = raw_line.split(b" ", 1)[0].upper()
        if verb == b"PASS":
            raw_line = b"PASS ******"
        cls.out.write(raw_line + b"\n")
        cls.out.flush()


# Data connections that are pausing, and control connections that can time out.
stalled_channels = set()
control_channels = set()


class FaultDataMixin:
    """Data channel behaviour for --drop-after and --stall."""

    # Larger blocks than pyftpdlib's 64 KiB keep big loopback transfers close to disk speed.
    ac_in_buffer_size = 256 * 1024
    ac_out_buffer_size = 1024 * 1024

    _stall_state = "pending"  # pending -> stalling -> done
    _stall_until = 0.0
    _close_after_stall = False

    def use_sendfile(self):
        # Fault injection needs to see and cut every block, which sendfile() hides.
        if Faults.drop_after >= 0 or Faults.stall > 0 or Faults.replace_after >= 0:
            return False
        return super().use_sendfile()

    # --- which transfers take part

    def _sending_file(self):
        return not self.receive and self.file_obj is not None  # RETR (listings carry no file)

    def _stall_applies(self):
        if Faults.stall <= 0 or self._stall_state != "pending":
            return False
        return self._sending_file() or (self.receive and self.cmd == "STOR")

    def _stall_point(self):
        """Bytes to move before the pause: 64 KiB, or none for a file no larger than that."""
        if self._sending_file():
            try:
                size = os.fstat(self.file_obj.fileno()).st_size
            except (OSError, ValueError):
                size = 0
            return STALL_AFTER if size > STALL_AFTER else 0
        return STALL_AFTER

    def _allowed(self, wanted, moved):
        """How many of `wanted` bytes may move now, given `moved` so far."""
        if Faults.drop_after >= 0:
            wanted = min(wanted, max(0, Faults.drop_after - moved))
        if self._stall_applies():
            wanted = min(wanted, max(0, self._stall_point() - moved))
        return wanted

    # --- pausing

    def _begin_stall(self, close_after=False):
        self._stall_state = "stalling"
        self._stall_until = time.monotonic() + Faults.stall
        self._close_after_stall = close_after
        self.del_channel()  # no events at all while paused, so the loop does not spin
        stalled_channels.add(self)

    def end_stall(self):
        stalled_channels.discard(self)
        self._stall_state = "done"
        if self._closed:
            return
        if self._close_after_stall:
            self.handle_close()
            return
        self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

    def _abort_transfer(self):
        """Closes the data connection mid-way and answers 426 on the control connection."""
        self._error = True  # TLS: no close_notify, the connection just ends
        self._resp = ("426 Connection closed; transfer aborted.", logger.info)
        self.close()

    def _tls13(self):
        try:
            return self.socket.get_protocol_version_name() == "TLSv1.3"
        except Exception:
            return False

    def _break_tls13_upload(self):
        """Breaks off an upload over TLS 1.3 the way vsftpd 3.0.3 does."""
        self._error = True
        self._resp = ("426 Failure reading network stream.", logger.info)
        self.close()

    def _check_faults(self):
        if self._closed:
            return True
        if Faults.tls13_upload_fault and self.receive and self.tot_bytes_received >= 65536 and self._tls13():
            self._break_tls13_upload()
            return True
        if Faults.drop_after >= 0 and self.get_transmitted_bytes() >= Faults.drop_after:
            self._abort_transfer()
            return True
        if self._stall_applies():
            moved = self.tot_bytes_received if self.receive else self.tot_bytes_sent
            if moved >= self._stall_point():
                self._begin_stall()
                return True
        return False

    # --- sending (RETR, LIST, MLSD)

    def send(self, data):
        allowed = self._allowed(len(data), self.tot_bytes_sent)
        if allowed <= 0:
            return 0
        sent = super().send(data[:allowed])
        if self._sending_file() and Faults.replace_after >= 0:
            Faults.retr_sent += sent
            if Faults.retr_sent >= Faults.replace_after and Faults.replace_path:
                os.replace(Faults.replace_path + ".next", Faults.replace_path)
                Faults.replace_path = None
        return sent

    def initiate_send(self):
        if self._stall_state == "stalling" or self._check_faults():
            return
        super().initiate_send()
        if not self._closed:
            self._check_faults()

    # --- receiving (STOR)

    def recv(self, buffer_size):
        allowed = self._allowed(buffer_size, self.tot_bytes_received)
        if allowed <= 0:
            raise RetryError()
        return super().recv(allowed)

    def handle_read_event(self):
        if self._stall_state == "stalling":
            return
        if self.receive and self._check_faults():
            return
        super().handle_read_event()
        if self.receive and not self._closed:
            self._check_faults()

    def handle_close(self):
        if Faults.tls13_upload_fault and self.receive and not self._closed and self._tls13():
            self._break_tls13_upload()
            return
        # An upload that ends before the pause point pauses before its 226.
        if self.receive and not self._closed and self._stall_applies():
            self._begin_stall(close_after=True)
            return
        super().handle_close()

    def close(self):
        stalled_channels.discard(self)
        # An upload that ended with the client's close_notify reaches here through pyftpdlib's own
        # handle_close (its TLS layer calls it past this mixin): broken off at its end all the same.
        if (
            Faults.tls13_upload_fault
            and self.receive
            and not self._closed
            and self._resp
            and self._resp[0].startswith("226")
            and self._tls13()
        ):
            self.transfer_finished = False
            self._resp = ("426 Failure reading network stream.", logger.info)
        super().close()


class TlsDataFixMixin:
    """Keeps a TLS data connection open while its handshake runs.

    pyftpdlib 1.5.7 closes a data connection that becomes readable before a transfer was
    queued on it, which is what the client's TLS hello looks like (its issue 604).
    """

    def readable(self):
        if self._ssl_accepting and not self._closed:
            return True
        return super().readable()


class ControlMixin:
    """Control channel behaviour: command log, refusals, raw listings, idle timeout."""

    # Names are bytes on disk; keeping undecodable bytes as surrogates sends them back as
    # the same bytes, so any listed name can be used in a later command.
    unicode_errors = "surrogateescape"
    timeout = 0  # pyftpdlib's own idle timer is off; see check_idle()

    def handle(self):
        self.last_activity = time.monotonic()
        Faults.accepted += 1
        if 0 < Faults.greet_only < Faults.accepted:
            return  # accepted, never greeted: the socket stays open until the client closes it
        self.hash_algorithm = Faults.hash_selected
        if "HASH" in self.proto_cmds:
            offered = ";".join(name + ("*" if name == Faults.hash_selected else "") for name in HASH_ALGORITHMS)
            self._extra_feats = list(self._extra_feats) + ["HASH " + offered]
        self._extra_feats = list(self._extra_feats) + ["XSHA256"]
        control_channels.add(self)
        super().handle()

    def close(self):
        control_channels.discard(self)
        super().close()

    def on_login(self, username):
        # The file system object is new for each login and starts at "/".
        self.fs.cwd = Faults.login_folder
        super().on_login(username)

    def push(self, s):
        if isinstance(s, str):
            s = s.encode("utf8", "surrogateescape")
        super(FTPHandler, self).push(s)

    def found_terminator(self):
        self.last_activity = time.monotonic()
        raw = b"".join(self._in_buffer)
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        CommandLog.write(raw)
        super().found_terminator()

    def _on_dtp_close(self):
        self.last_activity = time.monotonic()
        super()._on_dtp_close()

    def process_command(self, cmd, *args, **kwargs):
        if self.authenticated and args and Faults.refusals.get(cmd):
            ftp_path = self.fs.fs2ftp(args[0])
            target = ftp_path if cmd in PATH_REFUSALS else posixpath.basename(ftp_path)
            for pattern in Faults.refusals[cmd]:
                if fnmatch.fnmatchcase(target, pattern):
                    self.respond("550 Refused by the test server.")
                    self.log_cmd(cmd, args[0], 550, "Refused by the test server.")
                    return
        super().process_command(cmd, *args, **kwargs)

    def _push_generated(self, path, cmd):
        """Sends the made-up listing of --generated-listing for `path`; False when it has none."""
        size = Faults.generated_listings.get(self.fs.fs2ftp(path).rstrip("/") or "/")
        if size is None:
            return False
        self.push_dtp_data(BufferedIteratorProducer(generated_lines(size, cmd == "MLSD")), isproducer=True, cmd=cmd)
        return True

    def ftp_LIST(self, path):
        if self._push_generated(path, "LIST"):
            return path
        if Faults.raw_list is None:
            return super().ftp_LIST(path)
        self.push_dtp_data(Faults.raw_list, cmd="LIST")
        return path

    def ftp_MLSD(self, path):
        if self._push_generated(path, "MLSD"):
            return path
        if Faults.raw_list is None:
            return super().ftp_MLSD(path)
        self.push_dtp_data(Faults.raw_list, cmd="MLSD")
        return path

    def _digest(self, path, algorithm):
        """The hex digest of a file's content (or None with a 550 sent), and its size."""
        if not self.fs.isfile(self.fs.realpath(path)):
            self.respond("550 %s is not retrievable." % self.fs.fs2ftp(path))
            return None, 0
        digest = hashlib.new(HASH_ALGORITHMS[algorithm])
        size = 0
        with open(path, "rb") as f:
            while True:
                block = f.read(1024 * 1024)
                if not block:
                    break
                digest.update(block)
                size += len(block)
        if Faults.wrong_hash:
            digest.update(b"\0")
        return digest.hexdigest(), size

    def ftp_HASH(self, path):
        hexdigest, size = self._digest(path, self.hash_algorithm)
        if hexdigest is not None:
            self.respond("213 %s 0-%d %s %s" % (self.hash_algorithm, size, hexdigest, self.fs.fs2ftp(path)))

    def ftp_XSHA256(self, path):
        hexdigest, _ = self._digest(path, "SHA-256")
        if hexdigest is not None:
            self.respond("213 " + hexdigest)

    def ftp_OPTS(self, line):
        name, _, arg = line.strip().partition(" ")
        if name.upper() != "HASH":
            return super().ftp_OPTS(line)
        if "HASH" not in self.proto_cmds:
            self.respond("501 Unsupported command \"HASH\".")
            return
        arg = arg.strip().upper()
        if arg and arg not in HASH_ALGORITHMS:
            self.respond("501 Unknown algorithm.")
            return
        if arg:
            self.hash_algorithm = arg
        self.respond("200 " + self.hash_algorithm)

    def check_idle(self, now):
        """Closes the connection with 421 once it has been idle longer than --idle-timeout."""
        if self._closed or self._closing:
            return
        if self._fileno not in self.ioloop.socket_map:
            # Paused by pyftpdlib itself (the delay after a failed login): not idle.
            self.last_activity = now
            return
        if self.data_channel is not None:
            self.last_activity = now  # a transfer in progress is activity
            return
        if now - self.last_activity >= Faults.idle_timeout:
            self.respond("421 Control connection timed out.", logfun=logger.info)
            self.close_when_done()


def make_certificate(folder):
    """Writes a self-signed certificate and its key for 127.0.0.1 and localhost."""
    import datetime
    import ipaddress

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(
            x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256())
    )
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    fd = os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(
            key.private_bytes(
                serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
            )
        )
    return cert_path, key_path


class ImplicitTlsMixin:
    """TLS from the first byte of the control connection (ftps://).

    The connection is secured before the greeting is queued; the greeting then goes out once
    the client's handshake has completed. AUTH is answered "503 Already using TLS."; the client
    still chooses protected data connections with PBSZ and PROT.
    """

    def handle(self):
        self.secure_connection(self.ssl_context)
        super().handle()


class LocalTimeChannel:
    """A control connection as the file system sees it, asking for local times."""

    use_gmt_times = False

    def __init__(self, channel):
        self._channel = channel

    def __getattr__(self, name):
        return getattr(self._channel, name)


class LocalTimeListFS(AbstractedFS):
    """LIST in the server's local time, while MLSD and MDTM stay in UTC (RFC 3659)."""

    def format_list(self, basedir, listing, ignore_err=True):
        # pyftpdlib reads the handler's use_gmt_times when the listing is produced; a copy of
        # the file system that sees a handler asking for local times lists in local time.
        clone = copy.copy(self)
        clone.cmd_channel = LocalTimeChannel(self.cmd_channel)
        return AbstractedFS.format_list(clone, basedir, listing, ignore_err)


def build_handler(args, cert_path=None, key_path=None):
    if args.tls or args.implicit_tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DataHandler(FaultDataMixin, TlsDataFixMixin, TLS_DTPHandler):
            pass

        control_bases = (ControlMixin, TLS_FTPHandler)
        if args.implicit_tls:
            control_bases = (ImplicitTlsMixin,) + control_bases

        from OpenSSL import SSL

        class Handler(*control_bases):
            certfile = cert_path
            keyfile = key_path
            dtp_handler = DataHandler
            ssl_options = SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | SSL.OP_NO_COMPRESSION
            if args.tls_min == "1.3":
                ssl_options |= SSL.OP_NO_TLSv1 | SSL.OP_NO_TLSv1_1 | SSL.OP_NO_TLSv1_2

    else:
        from pyftpdlib.handlers import DTPHandler

        class DataHandler(FaultDataMixin, DTPHandler):
            pass

        class Handler(ControlMixin, FTPHandler):
            dtp_handler = DataHandler

    Handler.proto_cmds = dict(Handler.proto_cmds, **HASH_COMMANDS)
    if not args.mlsd:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k not in ("MLSD", "MLST")}
    if not args.hash:
        Handler.proto_cmds = {k: v for k, v in Handler.proto_cmds.items() if k != "HASH"}
    Handler.auth_failed_timeout = args.login_fail_delay
    if args.list_time_zone:
        Handler.abstracted_fs = LocalTimeListFS
    Handler.banner = "Larkspan test server ready."

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    authorizer.add_anonymous(args.root)  # read-only: e, l, r
    Handler.authorizer = authorizer
    return Handler


def parse_refusal(text):
    cmd, sep, pattern = text.partition(":")
    cmd = cmd.upper()
    if not sep or not pattern or cmd not in REFUSALS_SET:
        raise argparse.ArgumentTypeError("expected CMD:GLOB with CMD one of " + " ".join(REFUSABLE))
    return cmd, pattern


REFUSALS_SET = set(REFUSABLE)
# The algorithms of HASH, in the order FEAT lists them, with their hashlib names.
HASH_ALGORITHMS = {"SHA-256": "sha256", "SHA-1": "sha1", "MD5": "md5"}
HASH_COMMANDS = {
    "HASH": dict(perm="r", auth=True, arg=True, help="Syntax: HASH <SP> file-name (the file's hash)."),
    "XSHA256": dict(perm="r", auth=True, arg=True, help="Syntax: XSHA256 <SP> file-name (the file's SHA-256)."),
}


def generated_lines(size, mlsd):
    """Listing lines of made-up files, about `size` bytes in all, one line at a time."""
    sent = 0
    number = 0
    while sent < size:
        number += 1
        if mlsd:
            line = b"type=file;size=1000;modify=20200101000000; gen-%08d.bin\r\n" % number
        else:
            line = b"-rw-r--r--   1 user     group        1000 Jan 01  2020 gen-%08d.bin\r\n" % number
        sent += len(line)
        yield line


def parse_generated_listing(text):
    folder, sep, size = text.rpartition(":")
    if not sep or not folder.startswith("/") or not size.isdigit():
        raise argparse.ArgumentTypeError("expected PATH:BYTES with an absolute PATH")
    return folder.rstrip("/") or "/", int(size)


def read_raw_list(path):
    """The lines of a file, bytes untouched, each ended by CR LF."""
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((line[:-1] if line.endswith(b"\r") else line) + b"\r\n" for line in lines)


def normalize_login_folder(text):
    """The absolute virtual folder of --login-folder, or None when it is not one."""
    if not text.startswith("/") or ".." in text.split("/"):
        return None
    return posixpath.normpath("/" + text.lstrip("/"))


def watch_stdin():
    try:
        while os.read(sys.stdin.fileno(), 4096):
            pass
    except OSError:
        pass
    stop_requested.set()


def main():
    parser = argparse.ArgumentParser(description="pyftpdlib on 127.0.0.1 for Larkspan's tests")
    parser.add_argument("--root", required=True, help="folder served as /")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--no-mlsd", dest="mlsd", action="store_false", help="no MLSD/MLST: LIST only")
    parser.add_argument("--tls", action="store_true", help="offer explicit TLS (AUTH TLS, PBSZ, PROT)")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (ftps://)")
    parser.add_argument("--tls-min", choices=("1.2", "1.3"), default="1.2", help="lowest TLS version accepted")
    parser.add_argument("--tls13-upload-fault", action="store_true", help="uploads over TLS 1.3 break off (426)")
    parser.add_argument("--refuse", action="append", type=parse_refusal, default=[], metavar="CMD:GLOB")
    parser.add_argument("--drop-after", type=int, default=-1, metavar="N")
    parser.add_argument("--replace-after", metavar="N:PATH")
    parser.add_argument("--stall", type=float, default=0, metavar="SECONDS")
    parser.add_argument("--idle-timeout", type=float, default=0, metavar="SECONDS")
    parser.add_argument("--raw-list", metavar="FILE")
    parser.add_argument("--command-log", metavar="FILE")
    parser.add_argument("--generated-listing", action="append", type=parse_generated_listing, default=[],
                        metavar="PATH:BYTES")
    parser.add_argument("--login-folder", default="/", metavar="PATH")
    parser.add_argument("--login-fail-delay", type=float, default=3.0, metavar="SECONDS")
    parser.add_argument("--hash-selected", default="SHA-256", choices=sorted(HASH_ALGORITHMS), metavar="ALG")
    parser.add_argument("--no-hash", dest="hash", action="store_false", help="no HASH: XSHA256 only")
    parser.add_argument("--wrong-hash", action="store_true", help="answer digests that match no file")
    parser.add_argument("--max-connections", type=int, default=0, metavar="N",
                        help="control connections from one address at most (more get 421)")
    parser.add_argument("--greet-only", type=int, default=0, metavar="N")
    parser.add_argument("--list-time-zone", default="", metavar="TZ")
    parser.add_argument("--address", default="127.0.0.1", metavar="IP")
    parser.add_argument("--port", type=int, default=0, metavar="N")
    parser.add_argument("--no-stdin-watch", dest="stdin_watch", action="store_false")
    parser.add_argument("--quiet", action="store_true", help="log warnings only")
    args = parser.parse_args()

    if not os.path.isdir(args.root):
        parser.error("--root is not a folder: " + args.root)
    args.root = os.path.abspath(args.root)
    login_folder = normalize_login_folder(args.login_folder)
    if login_folder is None:
        parser.error("--login-folder must be an absolute path without '..': " + args.login_folder)
    os.makedirs(os.path.join(args.root, login_folder.lstrip("/")), exist_ok=True)

    if args.list_time_zone:
        os.environ["TZ"] = args.list_time_zone
        time.tzset()
    config_logging(level=logging.WARNING if args.quiet else logging.INFO)
    if args.command_log:
        CommandLog.out = open(args.command_log, "ab")
    elif not args.quiet:
        CommandLog.out = sys.stderr.buffer

    Faults.drop_after = args.drop_after
    if args.replace_after:
        count, _, path = args.replace_after.partition(":")
        Faults.replace_after = int(count)
        Faults.replace_path = os.path.join(args.root, path.lstrip("/"))
    Faults.tls13_upload_fault = args.tls13_upload_fault
    Faults.stall = args.stall
    Faults.idle_timeout = args.idle_timeout
    Faults.login_folder = login_folder
    Faults.hash_selected = args.hash_selected
    Faults.wrong_hash = args.wrong_hash
    Faults.greet_only = args.greet_only
    Faults.generated_listings = dict(args.generated_listing)
    Faults.raw_list = read_raw_list(args.raw_list) if args.raw_list else None
    for cmd, pattern in args.refuse:
        Faults.refusals.setdefault(cmd, []).append(pattern)

    cert_dir = None
    cert_path = key_path = None
    if args.tls or args.implicit_tls:
        cert_dir = tempfile.mkdtemp(prefix="larkspan-ftpcert-")
        cert_path, key_path = make_certificate(cert_dir)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop_requested.set())
    if args.stdin_watch:
        threading.Thread(target=watch_stdin, daemon=True).start()

    ioloop = IOLoop()
    server = FTPServer((args.address, args.port), build_handler(args, cert_path, key_path), ioloop=ioloop)
    if args.max_connections > 0:
        server.max_cons_per_ip = args.max_connections
    if cert_path:
        print("CERT " + cert_path, flush=True)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    try:
        while not stop_requested.is_set():
            ioloop.loop(timeout=LOOP_TICK, blocking=False)
            now = time.monotonic()
            for channel in list(stalled_channels):
                if now >= channel._stall_until:
                    channel.end_stall()
            if Faults.idle_timeout > 0:
                for channel in list(control_channels):
                    channel.check_idle(now)
    finally:
        server.close_all()
        if cert_dir:
            shutil.rmtree(cert_dir, ignore_errors=True)
        if CommandLog.out is not None:
            CommandLog.out.flush()


if __name__ == "__main__":
    main()

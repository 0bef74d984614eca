#!/usr/bin/env python3
"""SFTP test server for Larkspan's tests, on asyncssh, listening on 127.0.0.1 only.

Prints "PORT <n>" and "HOSTKEY <SHA256:...>" (the host key's fingerprint as ssh-keygen -l shows
it) once it listens, then serves until stdin closes or it is terminated.

  --root DIR             the folder served as "/" (required); logins start in it
  --user NAME            the login name (default "user")
  --password TEXT        its password (default "secret")
  --host-key FILE        the host key to use (created, ed25519, when the file does not exist)
  --drop-after-bytes N   a file read or written past N bytes ends the SSH connection at once
  --stall SECONDS        a file read or write past its first 64 KiB waits SECONDS before it is
                         answered (once per file)
  --log FILE             every login attempt, SFTP request and keep-alive, one per line
  --drop-at-rename N     the Nth rename request (counted over all connections, from 1) is not
                         done: the SSH connection ends at once instead
  --down-file FILE       with --drop-at-rename: the drop creates FILE, and while FILE exists
                         every login is refused (the server is unreachable until the test
                         removes it)
  --port N               listen on this port (default: any free one)
  --one-time-code CODE   keyboard-interactive logins only, each asked one code; CODE is accepted
                         once, never again
  --misbehave MODE       answer SFTP with faulty packets of the tests' own: "too-large" (a length
                         beyond any bound), "unknown-id" (a reply for a request never made),
                         "cut-short" (a status without its code), "wrong-type" (data where a
                         handle belongs) for a folder's opening; "excess-data" (more data than a
                         read asked for). The login folder, file opening and attributes are
                         answered soundly.
"""

import argparse
import asyncio
import inspect
import os
import struct
import sys

import asyncssh
from asyncssh.misc import map_handler_name

# Where a stalled file read or write pauses.
STALL_AFTER = 64 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--drop-after-bytes", type=int, default=-1)
    parser.add_argument("--stall", type=float, default=0)
    parser.add_argument("--log", default=None)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--drop-at-rename", type=int, default=0)
    parser.add_argument("--down-file", default=None)
    parser.add_argument("--one-time-code", default=None)
    parser.add_argument("--misbehave", default=None)
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    log_file = open(args.log, "a", buffering=1) if args.log else None

    def log(text):
        if log_file:
            log_file.write(text + "\n")

    if not os.path.exists(args.host_key):
        key = asyncssh.generate_private_key("ssh-ed25519")
        key.write_private_key(args.host_key)
    host_key = asyncssh.read_private_key(args.host_key)
    renames = [0]

    class Server(asyncssh.SSHServer):
        def connection_made(self, conn):
            self.conn = conn
            log("CONNECT")
            # Keep-alives are logged by name and answered as any global request unknown to
            # asyncssh is (a failure, which tells the client the server is there).
            for name in ("keepalive@openssh.com", "keepalive@libssh2.org"):
                def keepalive(packet, name=name):
                    log("KEEPALIVE " + name)
                    conn._report_global_response(False)
                setattr(conn, "_process_" + map_handler_name(name) + "_global_request", keepalive)

        def session_requested(self):
            return Misbehaving() if args.misbehave else False

        def begin_auth(self, username):
            log("AUTH " + username)
            return True

        def password_auth_supported(self):
            return args.one_time_code is None

        def kbdint_auth_supported(self):
            return args.one_time_code is not None

        def get_kbdint_challenge(self, username, lang, submethods):
            log("KBDINT " + username + " asked")
            return "", "", "", [("Verification code: ", False)]

        def validate_kbdint_response(self, username, responses):
            ok = (username == args.user and len(responses) == 1 and responses[0] == args.one_time_code
                  and not used_codes)
            if ok:
                used_codes.append(responses[0])
            log("KBDINT " + username + (" accepted" if ok else " refused"))
            return ok

        def validate_password(self, username, password):
            ok = username == args.user and password == args.password
            if args.down_file and os.path.exists(args.down_file):
                ok = False
            log("PASSWORD " + username + (" accepted" if ok else " refused"))
            return ok

    used_codes = []

    def pack(kind, rid, body=b""):
        payload = bytes([kind]) + struct.pack(">I", rid) + body
        return struct.pack(">I", len(payload)) + payload

    def text(b):
        return struct.pack(">I", len(b)) + b

    class Misbehaving(asyncssh.SSHServerSession):
        # Raw SFTP with faults of the mode chosen; everything else answered soundly.
        def __init__(self):
            self._chan = None
            self._buffer = b""
            self._started = False

        def connection_made(self, chan):
            self._chan = chan

        def subsystem_requested(self, subsystem):
            return subsystem == "sftp"

        def data_received(self, data, datatype):
            self._buffer += data
            while len(self._buffer) >= 4:
                length = struct.unpack(">I", self._buffer[:4])[0]
                if len(self._buffer) < 4 + length:
                    return
                body = self._buffer[4:4 + length]
                self._buffer = self._buffer[4 + length:]
                self._answer(body)

        def _answer(self, body):
            write = self._chan.write
            if not self._started:
                self._started = True
                write(struct.pack(">I", 5) + bytes([2]) + struct.pack(">I", 3))
                return
            kind, rid = body[0], struct.unpack(">I", body[1:5])[0]
            log("RAW %d" % kind)
            if kind == 16:  # REALPATH
                write(pack(104, rid, struct.pack(">I", 1) + text(b"/") + text(b"/") + struct.pack(">I", 0)))
            elif kind == 3:  # OPEN
                write(pack(102, rid, text(b"h")))
            elif kind in (7, 8, 17):  # LSTAT, FSTAT, STAT: a file of 100 bytes
                write(pack(105, rid, struct.pack(">IQ", 1, 100)))
            elif kind == 4:  # CLOSE
                write(pack(101, rid, struct.pack(">I", 0) + text(b"") + text(b"")))
            elif kind == 5 and args.misbehave == "excess-data":
                length = struct.unpack(">I", body[-4:])[0]
                write(pack(103, rid, text(b"x" * (length + 1))))
            elif args.misbehave == "too-large":
                write(struct.pack(">I", 0x7FFFFFF0) + bytes([103]) + struct.pack(">I", rid))
            elif args.misbehave == "unknown-id":
                write(pack(101, rid + 1000, struct.pack(">I", 0) + text(b"") + text(b"")))
            elif args.misbehave == "cut-short":
                write(pack(101, rid, b"\x00\x00"))
            else:  # wrong-type
                write(pack(103, rid, text(b"data")))

    class Sftp(asyncssh.SFTPServer):
        def __init__(self, chan):
            super().__init__(chan, chroot=root.encode())
            self._conn = chan.get_connection()

        def _count(self, file_obj, size):
            if args.drop_after_bytes < 0:
                return
            done = getattr(file_obj, "_larkspan_bytes", 0) + size
            try:
                file_obj._larkspan_bytes = done
            except AttributeError:
                pass
            if done > args.drop_after_bytes:
                log("DROP")
                self._conn.abort()

        async def _stalled(self, file_obj, offset, result):
            # Every request past the first 64 KiB of a file waits until the stall of that file
            # is over (requests arrive several at a time, so one wait holds them all).
            if offset >= STALL_AFTER:
                until = getattr(file_obj, "_larkspan_stall_until", None)
                if until is None:
                    log("STALL")
                    until = asyncio.get_running_loop().time() + args.stall
                    file_obj._larkspan_stall_until = until
                await asyncio.sleep(max(0.0, until - asyncio.get_running_loop().time()))
            if inspect.isawaitable(result):
                result = await result
            return result

        def open(self, path, pflags, attrs):
            log("OPEN " + os.fsdecode(path))
            return super().open(path, pflags, attrs)

        def close(self, file_obj):
            log("CLOSE")
            return super().close(file_obj)

        def read(self, file_obj, offset, size):
            self._count(file_obj, size)
            result = super().read(file_obj, offset, size)
            return self._stalled(file_obj, offset, result) if args.stall > 0 else result

        def write(self, file_obj, offset, data):
            self._count(file_obj, len(data))
            result = super().write(file_obj, offset, data)
            return self._stalled(file_obj, offset, result) if args.stall > 0 else result

        def remove(self, path):
            log("REMOVE " + os.fsdecode(path))
            return super().remove(path)

        def mkdir(self, path, attrs):
            log("MKDIR " + os.fsdecode(path))
            return super().mkdir(path, attrs)

        def rmdir(self, path):
            log("RMDIR " + os.fsdecode(path))
            return super().rmdir(path)

        def rename(self, oldpath, newpath):
            log("RENAME " + os.fsdecode(oldpath) + " " + os.fsdecode(newpath))
            renames[0] += 1
            if renames[0] == args.drop_at_rename:
                log("DROP")
                if args.down_file:
                    open(args.down_file, "w").close()
                self._conn.abort()
                raise asyncssh.SFTPConnectionLost("dropped")
            # SFTP's rename never replaces an existing name.
            if os.path.lexists(self.map_path(newpath)):
                raise asyncssh.SFTPFailure("name exists")
            return super().rename(oldpath, newpath)

    async def serve():
        server = await asyncssh.create_server(
            Server,
            "127.0.0.1",
            args.port,
            server_host_keys=[host_key],
            sftp_factory=None if args.misbehave else Sftp,
            encoding=None if args.misbehave else "utf-8",
            allow_scp=False,
            # A restart on the port of an earlier run must bind while that run's connections
            # still wait for their clients to close.
            reuse_port=True,
        )
        port = server.sockets[0].getsockname()[1]
        fingerprint = host_key.convert_to_public().get_fingerprint("sha256")
        print("PORT %d" % port, flush=True)
        print("HOSTKEY " + fingerprint, flush=True)
        loop = asyncio.get_running_loop()
        stdin_closed = loop.create_future()

        def on_stdin():
            if not sys.stdin.buffer.read1(4096):
                loop.remove_reader(sys.stdin.fileno())
                if not stdin_closed.done():
                    stdin_closed.set_result(None)

        loop.add_reader(sys.stdin.fileno(), on_stdin)
        await stdin_closed
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()

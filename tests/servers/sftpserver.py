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
  --log FILE             every login attempt and SFTP request, one per line
  --drop-at-rename N     the Nth rename request (counted over all connections, from 1) is not
                         done: the SSH connection ends at once instead
  --down-file FILE       with --drop-at-rename: the drop creates FILE, and while FILE exists
                         every login is refused (the server is unreachable until the test
                         removes it)
  --port N               listen on this port (default: any free one)
"""

import argparse
import asyncio
import inspect
import os
import sys

import asyncssh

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

        def begin_auth(self, username):
            log("AUTH " + username)
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, password):
            ok = username == args.user and password == args.password
            if args.down_file and os.path.exists(args.down_file):
                ok = False
            log("PASSWORD " + username + (" accepted" if ok else " refused"))
            return ok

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
            sftp_factory=Sftp,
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

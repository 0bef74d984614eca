#!/usr/bin/python3
"""A local FTP server to try Larkspan with: pyftpdlib on 127.0.0.1:2121, user "demo",
password "demo", full rights on a small sample site.

The sample site is created on first use in $XDG_CACHE_HOME/larkspan/demo-site (by default
~/.cache/larkspan/demo-site) and left as it is afterwards, so changes made from Larkspan
survive a restart. Remove the folder to get the original files back.

Exit status: 0 after SIGTERM/SIGINT, 3 when the port is already in use, 1 on other errors.
"""

import argparse
import errno
import io
import logging
import os
import random
import shutil
import signal
import socket
import sys
import zipfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

EXIT_PORT_IN_USE = 3

# The smallest valid GIF: one white pixel.
TINY_GIF = (
    b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
    b"!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
)


def default_root():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "larkspan", "demo-site")


def sample_files():
    """(relative path, bytes) of the sample site; the same every time."""
    rng = random.Random(2121)

    def noise(size):
        return rng.randbytes(size)

    readme = (
        "Welcome to the Larkspan demo site.\r\n\r\n"
        "Everything here is yours to try: download, upload, rename, delete,\r\n"
        "create and remove folders. The files are samples of several kinds and sizes.\r\n"
    ).encode("ascii")
    html = (
        b"<!DOCTYPE html>\n<html><head><title>Larkspan manual</title></head>\n"
        b"<body><h1>Larkspan</h1><p>A small FTP file manager.</p></body></html>\n"
    )
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", readme)
        z.writestr("data/numbers.csv", "".join("%d,%d\n" % (i, i * i) for i in range(500)))
    jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + noise(48_000) + b"\xff\xd9"
    mp3 = b"ID3\x03\x00\x00\x00\x00\x00\x00" + b"".join(b"\xff\xfb\x90\x64" + noise(413) for _ in range(700))
    exe = b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00" + noise(24_000)
    report = "".join("Line %d of the 2019 report.\n" % i for i in range(1, 201)).encode("ascii")

    return [
        ("docs/readme.txt", readme),
        ("docs/manual.html", html),
        ("docs/release notes.txt", b"1.0.0: first release.\n"),
        ("pictures/sunset.jpg", jpeg),
        ("pictures/logo.gif", TINY_GIF),
        ("music/track01.mp3", mp3),
        ("archive/backup.zip", archive.getvalue()),
        ("archive/2019/report.txt", report),
        ("archive/2019/old/notes.txt", b"Kept for reference.\n"),
        ("tools/setup.exe", exe),
        ("large-file.bin", noise(2 * 1024 * 1024)),
        ("empty.txt", b""),
        ("my letter to bob.txt", b"Dear Bob,\n\nThe files are on the server.\n"),
    ]


def create_site(root):
    """Creates the sample site in a new folder next to `root`, then moves it into place."""
    parent = os.path.dirname(root)
    os.makedirs(parent, exist_ok=True)
    staging = root + ".new"
    if os.path.isdir(staging):
        shutil.rmtree(staging)  # left by an interrupted earlier run
    for relative, content in sample_files():
        path = os.path.join(staging, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(staging, "upload"), exist_ok=True)
    os.rename(staging, root)


def main():
    parser = argparse.ArgumentParser(description="Larkspan's demo FTP server (127.0.0.1 only)")
    parser.add_argument("--port", type=int, default=2121)
    parser.add_argument("--root", default=default_root(), help="folder to serve (created with samples if missing)")
    parser.add_argument("--exit-with-parent", action="store_true", help="stop when the starting process ends")
    args = parser.parse_args()

    config_logging(level=logging.INFO)
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        create_site(root)

    authorizer = DummyAuthorizer()
    authorizer.add_user("demo", "demo", root, perm="elradfmwMT")

    class Handler(FTPHandler):
        banner = "Larkspan demo FTP server ready."

    Handler.authorizer = authorizer

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", args.port))
    except OSError as err:
        if err.errno == errno.EADDRINUSE:
            print("Port %d on 127.0.0.1 is already in use." % args.port, file=sys.stderr, flush=True)
            sys.exit(EXIT_PORT_IN_USE)
        raise
    listener.listen(20)
    ioloop = IOLoop()
    server = FTPServer(listener, Handler, ioloop=ioloop)

    stopping = []
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stopping.append(True))
    parent = os.getppid()

    print("READY ftp://127.0.0.1:%d/ user demo, password demo, serving %s" % (args.port, root), flush=True)
    try:
        while not stopping:
            ioloop.loop(timeout=0.5, blocking=False)
            if args.exit_with_parent and os.getppid() != parent:
                break
    finally:
        server.close_all()


if __name__ == "__main__":
    main()

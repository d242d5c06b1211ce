#!/usr/bin/python3
"""FTP server for uploads: pyftpdlib with one folder per account, passive mode, on one address.

    ftpd.py --listen 127.0.0.1 --port 2121 --users FILE

FILE holds one account a line, "user<TAB>password<TAB>home folder"; each user is locked into its own
home folder and may list, read, write, rename and delete there. The server runs until SIGTERM.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def read_users(path):
    users = []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            user, password, home = line.split("\t", 2)
            users.append((user, password, home))
    return users


def stop(*_):
    raise SystemExit(0)  # serve_forever closes every connection on its way out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--users", required=True)
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO, stream=sys.stdout, format="%(asctime)s %(message)s")
    authorizer = DummyAuthorizer()
    for user, password, home in read_users(args.users):
        os.makedirs(home, exist_ok=True)
        authorizer.add_user(user, password, home, perm="elradfmwMT")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Vela development FTP server ready."
    server = FTPServer((args.listen, args.port), handler)
    signal.signal(signal.SIGTERM, stop)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()

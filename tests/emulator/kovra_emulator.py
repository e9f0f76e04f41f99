#!/usr/bin/env python3
"""The storage service's WebDAV dialect on a real directory, for the tests.

    python3 kovra_emulator.py --root DIR [--tls CERT KEY] [--user NAME:PASSWORD ...]
                              [--quota-blocks N] [--app-prefix P] [--nonce-lifetime SECONDS]
                              [--hostile-names display|hrefs]

Listens on a free loopback port, prints PORT=<n> and READY, and serves until killed. See
README.md for what it serves."""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # keeps the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emu_auth  # noqa: E402
import emu_dav  # noqa: E402,F401  (registers the standard methods)
import emu_extensions  # noqa: E402,F401  (registers the service's methods)
import emu_batches  # noqa: E402,F401
import emu_locks  # noqa: E402
import emu_server  # noqa: E402
import emu_store  # noqa: E402


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the folder that holds the member areas")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve https with this certificate")
    parser.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                        help="a member (NAME) or a secondary user (name@member); turns on Digest")
    parser.add_argument("--quota-blocks", type=int, default=None, help="each member's quota in 512-byte blocks")
    parser.add_argument("--app-prefix", default="", help="a path segment in front of the member areas")
    parser.add_argument("--nonce-lifetime", type=int, default=300, help="seconds before a Digest nonce is stale")
    parser.add_argument("--hostile-names", choices=("display", "hrefs"), default=None,
                        help="listings name their members in ways a client must not trust (README.md)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        parser.error("--root must be an existing folder")
    try:
        users = emu_auth.Users(args.user)
    except ValueError as e:
        parser.error(str(e))
    store = emu_store.Store(args.root, args.app_prefix, args.quota_blocks)
    for owner in users.owners():
        os.makedirs(store.fs(owner), exist_ok=True)
    app = emu_server.App(store, emu_locks.Locks(), users, emu_auth.Digest(users, args.nonce_lifetime),
                         "https" if args.tls else "http")
    app.hostile_names = args.hostile_names
    emu_server.serve(app, args.tls)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except KeyboardInterrupt:
        pass

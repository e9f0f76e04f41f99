#!/usr/bin/env python3
"""Waits (up to 30 s) until every given port on 127.0.0.1 accepts connections; exit 1 if not."""
import socket
import sys
import time

deadline = time.monotonic() + 30
for port in map(int, sys.argv[1:]):
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit(1)
            time.sleep(0.05)

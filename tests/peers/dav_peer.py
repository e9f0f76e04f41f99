#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer for the WebDAV request tests: failures on demand, per key.

Paths (query parameters as key=value&...):
  /bytes?n=N                 200 with N bytes of a repeating pattern (keep-alive)
  /flaky?key=K&fail=F&n=N    the first F requests for K fail, later ones get 200 with N bytes;
                             mode=partial (default): the header and half the body, then the
                             connection is closed; mode=silent: closed without any byte
  /seen?key=K                200, body: how many requests for K arrived
  /stall                     reads the request and never answers
  /slow?n=N                  200 with Content-Length N, 1 KiB every 50 ms until the client
                             goes away (or a minute has passed)
  /hold?ms=M                 answers after M milliseconds; counts requests in progress
  /max                       200, body: the most requests that were in progress at once
  /closed?conn=C             200, body: 1 when connection C has ended, else 0
  /secrets                   200 with a Set-Cookie and a Location that carries user information
Every response carries "X-Connection: C", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
import sys
import time

import peerlib
from peerlib import Handler, lock, pattern, serve

closed = set()
seen = {}
in_progress = 0
max_in_progress = 0


def params(query):
    return dict(p.split("=", 1) for p in query.split("&") if "=" in p)


class DAVHandler(Handler):
    def finish(self):
        with lock:
            closed.add(self.number)

    def respond(self, path, query, head, headers, body):
        global in_progress, max_in_progress
        args = params(query)
        if path == "/bytes":
            self.send("200 OK", pattern(int(args.get("n", "0"))))
        elif path == "/flaky":
            key = args.get("key", "")
            with lock:
                count = seen.get(key, 0)
                seen[key] = count + 1
            n = int(args.get("n", "1000"))
            if count < int(args.get("fail", "0")):
                if args.get("mode", "partial") == "partial":
                    # A different pattern, so a body that kept these bytes shows it.
                    self.request.sendall(self.head("200 OK", n) + b"x" * (n // 2))
                return False
            self.send("200 OK", pattern(n))
        elif path == "/seen":
            with lock:
                count = seen.get(args.get("key", ""), 0)
            self.send("200 OK", str(count).encode())
        elif path == "/stall":
            time.sleep(3600)
            return False
        elif path == "/slow":
            n = int(args.get("n", "10000000"))
            try:
                self.request.sendall(self.head("200 OK", n))
                deadline = time.time() + 60
                while time.time() < deadline:
                    self.request.sendall(b"s" * 1024)
                    time.sleep(0.05)
            except OSError:
                pass
            return False
        elif path == "/hold":
            with lock:
                in_progress += 1
                max_in_progress = max(max_in_progress, in_progress)
            time.sleep(int(args.get("ms", "100")) / 1000.0)
            with lock:
                in_progress -= 1
            self.send("200 OK", b"held")
        elif path == "/max":
            with lock:
                value = max_in_progress
            self.send("200 OK", str(value).encode())
        elif path == "/closed":
            with lock:
                value = int(args.get("conn", "0")) in closed
            self.send("200 OK", b"1" if value else b"0")
        elif path == "/secrets":
            port = self.server.server_address[1]
            self.send("200 OK", b"plain answer",
                      ["Set-Cookie: sid=cookie-secret-42; Path=/",
                       f"Location: http://bob:url-secret-42@127.0.0.1:{port}/elsewhere"])
        else:
            self.send("404 Not Found", b"")
        return True


class Server(peerlib.Server):
    request_queue_size = 64


def main():
    serve(DAVHandler, Server)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer for the request engine's exchanges: challenges, retries and
connections that servers close under a request.

Paths (query parameters as key=value&...):
  /challenge-then-drop?key=K  without "Authorization": 401 with a Basic challenge, and the
                              connection closed; the first request that carries one: closed
                              without an answer; later ones: 200 "ok"
  /drop-second?key=K          GET: 200 "first" (keep-alive); any other method: when it is not
                              the first request on its connection, it is read whole, then the
                              connection is closed without an answer (a server closing an idle
                              connection just as the request arrives); first on a connection:
                              200 "stored"
  /seen?key=K                 200, body: one line per request for K that arrived whole:
                              "METHOD LENGTH AUTHORIZED", in order
Every response carries "X-Connection: C", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
from peerlib import Handler, lock, serve

seen = {}


def params(query):
    return dict(p.split("=", 1) for p in query.split("&") if "=" in p)


class ExchangeHandler(Handler):
    def setup(self):
        super().setup()
        self.on_connection = 0

    def respond(self, path, query, head, headers, body):
        args = params(query)
        key = args.get("key", "")
        self.on_connection += 1
        if path == "/seen":
            with lock:
                lines = seen.get(key, [])
            self.send("200 OK", "".join(line + "\n" for line in lines).encode())
            return True
        method = head.split(b" ", 1)[0].decode("latin-1")
        authorized = "authorization" in headers
        with lock:
            entries = seen.setdefault(key, [])
            entries.append(f"{method} {len(body)} {'yes' if authorized else 'no'}")
            answered = sum(1 for line in entries if line.endswith("yes"))
        if path == "/challenge-then-drop":
            if not authorized:
                # The answer comes on a new connection, whose failure the transport does not
                # retry by itself.
                self.send("401 Unauthorized", b"who?", ['WWW-Authenticate: Basic realm="exchange"',
                                                         "Connection: close"])
                return False
            if answered == 1:
                return False
            self.send("200 OK", b"ok")
            return True
        if path == "/drop-second":
            if method == "GET":
                self.send("200 OK", b"first")
                return True
            if self.on_connection > 1:
                return False
            self.send("200 OK", b"stored")
            return True
        self.send("404 Not Found", b"")
        return True


if __name__ == "__main__":
    serve(ExchangeHandler)

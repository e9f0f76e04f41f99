#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer for what real servers do not do on demand.

Paths (the query string is ignored unless stated):
  /bytes?n=N        200 with N bytes of a repeating pattern (keep-alive)
  /count            200, body: the number of connections accepted so far
  /echo             200, body: the request line and header fields as received
  /drop             closes the connection without answering
  /stall            reads the request and never answers
  /truncated        Content-Length 1000, sends 100 bytes, closes
  /truncated-chunk  chunked, one chunk, then closes without the last chunk
  /bad              a response line that is not HTTP
  /continue         sends 100 Continue and 102 Processing before a 200
  /redirect         302 to /bytes?n=5
  /close-after-first  the first request on a connection: 200 with the request's body as its
                    body (keep-alive); a later request on that connection is read whole, then
                    the connection is closed without an answer
  /drip?every=S     a response head sent one byte every S seconds, for ever
  /slow-head?wait=S waits S seconds, then answers 200 with its head in one piece
  /fields?n=N&distinct=M  200 with N short header fields; field i is named by i mod M in
                    base 36 (upper case from the second round on), its value is i in base 36
  /long-line?n=N    200 with one header field whose value is N bytes long
Every response carries "X-Connection: K", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
import sys
import time
from urllib.parse import parse_qs

from peerlib import Handler, connections, pattern, serve


def base36(n):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    out = digits[n % 36]
    while n >= 36:
        n //= 36
        out = digits[n % 36] + out
    return out


class ScriptedHandler(Handler):
    def setup(self):
        super().setup()
        self.requests = 0  # on this connection

    def respond(self, path, query, head, headers, body):
        self.requests += 1
        args = {k: v[0] for k, v in parse_qs(query).items()}
        if path == "/close-after-first":
            if self.requests > 1:
                return False
            self.send("200 OK", body)
        elif path == "/drip":
            every = float(args.get("every", "1"))
            data = b"HTTP/1.1 200 OK\r\nX-Drip: "
            try:
                for i in range(1 << 30):
                    self.request.sendall(data[i:i + 1] if i < len(data) else b"a")
                    time.sleep(every)
            except OSError:
                pass
            return False
        elif path == "/slow-head":
            time.sleep(float(args.get("wait", "1")))
            self.send("200 OK", b"after a wait")
        elif path == "/fields":
            n, distinct = int(args["n"]), int(args["distinct"])
            fields = []
            for i in range(n):
                name = base36(i % distinct)
                fields.append(f"{name if i < distinct else name.upper()}: {base36(i)}")
            self.send("200 OK", b"", fields)
        elif path == "/long-line":
            self.send("200 OK", b"", ["X-Long: " + "a" * int(args["n"])])
        elif path == "/bytes":
            n = int(dict(p.split("=") for p in query.split("&") if "=" in p).get("n", "0"))
            self.send("200 OK", pattern(n))
        elif path == "/count":
            self.send("200 OK", str(connections()).encode())
        elif path == "/echo":
            self.send("200 OK", head + b"\r\n\r\n" + body)
        elif path == "/drop":
            return False
        elif path == "/stall":
            time.sleep(3600)
            return False
        elif path == "/truncated":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(100))
            return False
        elif path == "/truncated-chunk":
            self.request.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"10\r\n" + pattern(16) + b"\r\n")
            return False
        elif path == "/bad":
            self.request.sendall(b"NOT-HTTP garbage\r\n\r\n")
            return False
        elif path == "/continue":
            self.request.sendall(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n")
            self.send("200 OK", b"after informational")
        elif path == "/redirect":
            self.send("302 Found", b"", ["Location: /bytes?n=5"])
        else:
            self.send("404 Not Found", b"")
        return True


def main():
    serve(ScriptedHandler)


if __name__ == "__main__":
    sys.exit(main())

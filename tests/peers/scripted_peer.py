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
Every response carries "X-Connection: K", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
import sys
import time

from peerlib import Handler, connections, pattern, serve


class ScriptedHandler(Handler):
    def respond(self, path, query, head, headers, body):
        if path == "/bytes":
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

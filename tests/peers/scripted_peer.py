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
import socket
import socketserver
import sys
import threading
import time

lock = threading.Lock()
connections = 0


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        global connections
        with lock:
            connections += 1
            self.number = connections
        self.buffer = b""

    def read_until(self, marker):
        while marker not in self.buffer:
            data = self.request.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def read_exact(self, n):
        while len(self.buffer) < n:
            data = self.request.recv(65536)
            if not data:
                return None
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_body(self, headers):
        if "content-length" in headers:
            return self.read_exact(int(headers["content-length"]))
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = self.read_until(b"\r\n")
                if size is None:
                    return None
                n = int(size.split(b";")[0], 16)
                if n == 0:
                    self.read_until(b"\r\n")
                    return body
                body += self.read_exact(n)
                self.read_until(b"\r\n")
        return b""

    def send(self, status, body, extra=()):
        head = [f"HTTP/1.1 {status}", f"Content-Length: {len(body)}", f"X-Connection: {self.number}"]
        head += list(extra)
        self.request.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)

    def handle(self):
        while True:
            head = self.read_until(b"\r\n\r\n")
            if head is None:
                return
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            body = self.read_body(headers)
            if body is None:
                return
            path, _, query = target.partition("?")
            if path == "/bytes":
                n = int(dict(p.split("=") for p in query.split("&") if "=" in p).get("n", "0"))
                self.send("200 OK", pattern(n))
            elif path == "/count":
                with lock:
                    count = connections
                self.send("200 OK", str(count).encode())
            elif path == "/echo":
                self.send("200 OK", head + b"\r\n\r\n" + body)
            elif path == "/drop":
                return
            elif path == "/stall":
                time.sleep(3600)
                return
            elif path == "/truncated":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(100))
                return
            elif path == "/truncated-chunk":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     b"10\r\n" + pattern(16) + b"\r\n")
                return
            elif path == "/bad":
                self.request.sendall(b"NOT-HTTP garbage\r\n\r\n")
                return
            elif path == "/continue":
                self.request.sendall(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n")
                self.send("200 OK", b"after informational")
            elif path == "/redirect":
                self.send("302 Found", b"", ["Location: /bytes?n=5"])
            else:
                self.send("404 Not Found", b"")
            if headers.get("connection", "").lower() == "close":
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(f"PORT={server.server_address[1]}", flush=True)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

"""What the scripted HTTP/1.1 peers share: request reading, answers that carry the
connection's sequence number, and a threaded loopback server that prints PORT= and READY."""
import socketserver
import threading

# Guards the connection count and whatever state a peer keeps across connections.
lock = threading.Lock()
_connections = 0


def connections():
    """How many connections were accepted so far."""
    with lock:
        return _connections


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(socketserver.BaseRequestHandler):
    """Reads requests one after another on a connection and hands each to respond()."""

    def setup(self):
        global _connections
        with lock:
            _connections += 1
            self.number = _connections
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

    def head(self, status, length, extra=()):
        lines = [f"HTTP/1.1 {status}", f"Content-Length: {length}", f"X-Connection: {self.number}"]
        lines += list(extra)
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def send(self, status, body, extra=()):
        self.request.sendall(self.head(status, len(body), extra) + body)

    def respond(self, path, query, head, headers, body):
        """Answers one request; False ends the connection."""
        raise NotImplementedError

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
            if not self.respond(path, query, head, headers, body):
                return
            if headers.get("connection", "").lower() == "close":
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(handler, server_class=Server):
    """Listens on a free loopback port, tells the test which, and runs until killed."""
    server = server_class(("127.0.0.1", 0), handler)
    print(f"PORT={server.server_address[1]}", flush=True)
    print("READY", flush=True)
    server.serve_forever()

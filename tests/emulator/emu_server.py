"""The HTTP side of the emulator: connections (plain or TLS), request reading (Content-Length
or chunked bodies), authentication, the If header, dispatch by method (the method header of
POST included) and the writing of answers. One lock serialises the handling of requests, so
the store and the locks need no locking of their own; bodies are read and files are sent
outside it."""
import http.server
import socketserver
import ssl
import sys
import threading
from urllib.parse import parse_qs, urlsplit

import emu_locks
from emu_store import DAVError, iso_date

# Methods by name -> handler(request) -> Response; filled by the modules that implement them.
METHODS = {}
# Methods whose If header hands in the tokens of the paths their body names (the batches): the
# request URI is only where they are posted, so the lists are not held against it.
IF_NAMES_BODY_PATHS = set()
# The header naming the second resource of the methods that have one.
SECOND_RESOURCE_HEADERS = {"COPY": "Destination", "MOVE": "Destination", "QDUNZIP": "Destination",
                           "QDPUTFROM": "X-Source-Href", "QDOVERLAY": "X-Target-Href"}


def method(*names):
    def register(fn):
        for n in names:
            METHODS[n] = fn
        return fn
    return register


class Response:
    def __init__(self, status, body=b"", headers=None, content_type=None, file=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(("Content-Type", content_type))
        self.file = file  # (open file object, offset, length) sent instead of body
        self.head_only = False


def xml_response(status, text, headers=None):
    return Response(status, text, headers, content_type='application/xml; charset="utf-8"')


class Request:
    """One request as the method handlers see it."""

    def __init__(self, app, http_method, target, headers, body):
        self.app = app
        self.store = app.store
        self.locks = app.locks
        self.http_method = http_method
        self.method = http_method
        self.target = target
        self.headers = headers
        self.body = body
        self.user = None
        self.tokens = set()
        self.if_header = None
        raw_path, _, self.query_text = target.partition("?")
        self.query = parse_qs(self.query_text, keep_blank_values=True)
        if "#" in raw_path:
            raise DAVError(400, "fragment in request target\n")
        if raw_path == "*":
            self.path = "*"
            self.rel = ""
            return
        if not raw_path.startswith("/"):
            parts = urlsplit(raw_path)
            raw_path = parts.path or "/"
        self.path = self.store.decode(raw_path)
        self.rel = self.store.rel_from_url_path(self.path)
        if self.rel is None:
            raise DAVError(404, "not served here\n")
        self.trailing_slash = self.path.endswith("/")

    def header(self, name, default=None):
        return self.headers.get(name, default)

    @property
    def client(self):
        return self.header("X-Client-Id", "")

    @property
    def owner(self):
        return self.store.owner(self.rel)

    # --- resolving other resources ---------------------------------------------------------
    def rel_of_url(self, url, status_outside=502):
        """The relative path of an absolute URL of this server or of a path; 502 for another
        server, 403 for another member's area."""
        parts = urlsplit(url.strip())
        if parts.scheme or parts.netloc:
            if parts.scheme.lower() != self.app.scheme or not self.app.is_own_netloc(parts.netloc, parts.scheme):
                raise DAVError(502, "destination is on another server\n")
        rel = self.store.rel_from_url_path(self.store.decode(parts.path or "/"))
        if rel is None:
            raise DAVError(status_outside, "destination is not served here\n")
        self.check_area(rel)
        return rel

    def rel_of_path(self, quoted):
        rel = self.store.rel_from_url_path(self.store.decode(quoted.strip()))
        if rel is None:
            raise DAVError(403, "not served here\n")
        self.check_area(rel)
        return rel

    def check_area(self, rel):
        """403 for a path that is not in the caller's member area."""
        if not rel:
            raise DAVError(403, "outside the member areas\n")
        if self.app.users and not self.app.users.may_use(self.user or "", self.store.owner(rel)):
            raise DAVError(403, "another member's area\n")

    def in_area(self, rel):
        try:
            self.check_area(rel)
            return True
        except DAVError:
            return False

    # --- locks -----------------------------------------------------------------------------
    def missing_tokens(self, rel, parent=False, members=False):
        """The locks that guard this change of rel and whose tokens the request did not send."""
        need = {l.token: l for l in self.locks.covering(rel)}
        if parent and "/" in rel:
            need.update({l.token: l for l in self.locks.covering(self.store.parent(rel))})
        if members:
            need.update({l.token: l for l in self.locks.below(rel)})
        return [l for t, l in need.items() if t not in self.tokens]

    def require_unlocked(self, rel, parent=False, members=False):
        if self.missing_tokens(rel, parent, members):
            raise DAVError(423, "locked\n")


class App:
    def __init__(self, store, locks, users, digest, scheme):
        self.store = store
        self.locks = locks
        self.users = users
        self.digest = digest
        self.scheme = scheme
        self.port = 0
        self.hostile_names = None  # --hostile-names: None, "display" or "hrefs"
        self.lock = threading.Lock()

    def is_own_netloc(self, netloc, scheme):
        host, sep, port = netloc.rpartition(":")
        if not sep or not port.isdigit():
            host, port = netloc, "443" if scheme.lower() == "https" else "80"
        host = host.rpartition("@")[2].strip("[]").lower()
        return host in ("127.0.0.1", "localhost") and int(port) == self.port

    def handle(self, http_method, target, headers, body):
        try:
            req = Request(self, http_method, target, headers, body)
            if http_method == "POST" and headers.get("X-Webdav-Method"):
                req.method = headers.get("X-Webdav-Method").strip().upper()
            challenge = self.authenticate(req)
            if challenge:
                return challenge
            with self.lock:
                return self.dispatch(req)
        except DAVError as e:
            return Response(e.status, e.body, e.headers, content_type=e.content_type if e.body else None)

    def authenticate(self, req):
        if not self.users or req.path == "*" or (req.rel == "" and req.method == "OPTIONS"):
            return None
        user, stale = self.digest.check(req.http_method, req.target, req.header("Authorization"))
        if user is None:
            return Response(401, "authentication required\n",
                            [("WWW-Authenticate", c) for c in self.digest.challenges(stale)],
                            content_type="text/plain; charset=utf-8")
        req.user = user
        if req.rel == "":
            raise DAVError(403, "outside the member areas\n")
        if not self.users.may_use(user, req.owner):
            raise DAVError(403, "another member's area\n")
        return None

    def dispatch(self, req):
        handler = METHODS.get(req.method)
        if handler is None:
            raise DAVError(501, "method not implemented\n")
        if req.rel == "" and req.method != "OPTIONS":
            raise DAVError(403, "outside the member areas\n")
        value = req.header("If")
        if value is not None:
            req.if_header = emu_locks.IfHeader(value)
            req.tokens = req.if_header.tokens()
            resolve = lambda tag: self._tag_rel(req, tag)
            # The service's clients send the tokens of both resources of a copy, move, put-from,
            # unzip or overlay as untagged lists (the source's, then the destination's).
            name = SECOND_RESOURCE_HEADERS.get(req.method)
            second = req.header(name) if name else None
            untagged = [req.rel] + ([resolve(second.strip())] if second else [])
            if req.method not in IF_NAMES_BODY_PATHS and not emu_locks.evaluate_if(
                    req.if_header, untagged, resolve, self.locks, self.store.etag):
                raise DAVError(412, "If header does not hold\n")
        response = handler(req)
        if req.rel and self.store.exists(req.rel) and response.status < 400:
            response.headers.append(("X-Creationdate", iso_date(self.store.get_meta(req.rel).created)))
        return response

    def _tag_rel(self, req, tag):
        parts = urlsplit(tag)
        if (parts.scheme or parts.netloc) and not self.is_own_netloc(parts.netloc, parts.scheme or "http"):
            return None
        try:
            return self.store.rel_from_url_path(self.store.decode(parts.path or "/"))
        except DAVError:
            return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    app = None  # set by serve()

    def log_message(self, fmt, *args):
        pass  # one line per request is written by handle_one_request

    def version_string(self):
        return "QuindleKit-emulator"

    def read_body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise ConnectionError("body cut short")
                try:
                    n = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise DAVError(400, "bad chunk size\n") from None
                if n == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(n))
                self.rfile.readline(65537)
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise DAVError(400, "bad Content-Length\n") from None
        if n < 0:
            raise DAVError(400, "bad Content-Length\n")
        data = self.rfile.read(n)
        if len(data) != n:
            raise ConnectionError("body cut short")
        return data

    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if len(self.raw_requestline) > 65536:
                self.send_error(414)
                return
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            try:
                body = self.read_body()
            except DAVError as e:
                self.close_connection = True
                self.send(Response(e.status, e.body, content_type=e.content_type))
                return
            try:
                response = self.app.handle(self.command, self.path, self.headers, body)
            except Exception as e:  # an emulator fault: one line, never a traceback
                sys.stderr.write("internal error on %s %s: %s: %s\n"
                                 % (self.command, self.path.split("?")[0], type(e).__name__, e))
                response = Response(500, "internal error\n", content_type="text/plain; charset=utf-8")
            if self.command == "HEAD":
                response.head_only = True
            # Logged before the answer goes out, so that a client holding the answer finds the
            # line (tests count requests by it).
            sys.stderr.write("%s %s -> %d\n" % (self.command, self.path.split("?")[0], response.status))
            sys.stderr.flush()
            self.send(response)
        except (ConnectionError, TimeoutError, ssl.SSLError, OSError):
            self.close_connection = True

    def setup(self):
        super().setup()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()

    def send(self, r):
        self.send_response(r.status)
        headers = [(k, v) for k, v in r.headers if k.lower() != "content-length"]
        length = r.file[2] if r.file else len(r.body)
        if r.status not in (204, 304):
            headers.append(("Content-Length", str(length)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        try:
            if r.head_only:
                return
            if r.file:
                fh, offset, left = r.file
                fh.seek(offset)
                while left > 0:
                    block = fh.read(min(left, 1 << 20))
                    if not block:
                        break
                    self.wfile.write(block)
                    left -= len(block)
            elif r.body:
                self.wfile.write(r.body)
        finally:
            if r.file:
                r.file[0].close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls_context = None

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.tls_context is not None:
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass


def serve(app, tls=None):
    """Listens on a free loopback port, prints PORT= and READY, and serves until killed."""
    handler = type("BoundHandler", (Handler,), {"app": app})
    server = Server(("127.0.0.1", 0), handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.tls_context = context
    app.port = server.server_address[1]
    print("PORT=%d" % app.port, flush=True)
    print("READY", flush=True)
    server.serve_forever()

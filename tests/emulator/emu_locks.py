"""Write locks (exclusive and shared, depth 0 and infinity, with time-outs) and the If header:
its tagged and untagged lists, Not, state tokens and entity tags."""
import time
import uuid
from urllib.parse import urlsplit

from emu_store import DAVError


class Lock:
    __slots__ = ("token", "root", "depth", "exclusive", "owner", "timeout", "expires", "user")

    def __init__(self, root, depth, exclusive, owner, timeout, user):
        self.token = "opaquelocktoken:" + str(uuid.uuid4())
        self.root = root  # relative path
        self.depth = depth  # 0 or None (infinity)
        self.exclusive = exclusive
        self.owner = owner  # emu_xml.Node of the owner element, or None
        self.user = user
        self.refresh(timeout)

    def refresh(self, timeout):
        self.timeout = timeout  # seconds, None for infinite
        self.expires = None if timeout is None else time.monotonic() + timeout

    def left(self):
        return None if self.expires is None else max(0, int(self.expires - time.monotonic() + 0.999))

    def covers(self, rel):
        if rel == self.root:
            return True
        return self.depth is None and (self.root == "" or rel.startswith(self.root + "/"))


def parse_timeout(value):
    """The first acceptable entry of a Timeout header: seconds, or None for Infinite."""
    if not value:
        return 3600
    for part in value.split(","):
        part = part.strip()
        if part.lower() == "infinite":
            return None
        if part.lower().startswith("second-"):
            try:
                n = int(part[7:])
            except ValueError:
                continue
            if n >= 0:
                return min(n, 2 ** 32 - 1)
    return 3600


class Locks:
    def __init__(self):
        self.by_token = {}

    def _purge(self):
        now = time.monotonic()
        for t in [t for t, l in self.by_token.items() if l.expires is not None and l.expires <= now]:
            del self.by_token[t]

    def covering(self, rel):
        self._purge()
        return [l for l in self.by_token.values() if l.covers(rel)]

    def below(self, rel):
        """Locks whose root is rel or lies below it."""
        self._purge()
        return [l for l in self.by_token.values() if rel == "" or l.root == rel or l.root.startswith(rel + "/")]

    def get(self, token):
        self._purge()
        return self.by_token.get(token)

    def conflicts(self, rel, depth, exclusive):
        for l in self.covering(rel) + (self.below(rel) if depth is None else []):
            if l.exclusive or exclusive:
                return l
        return None

    def add(self, lock):
        self.by_token[lock.token] = lock

    def remove(self, token):
        self.by_token.pop(token, None)

    def drop_below(self, rel):
        for l in self.below(rel):
            self.remove(l.token)


class IfHeader:
    """A parsed If header: a list of (resource tag or None, [list of (negated, kind, value)])
    where kind is "token" or "etag"."""

    def __init__(self, text):
        self.lists = []
        self._parse(text)

    def _parse(self, text):
        i = 0
        n = len(text)
        tag = None
        tagged = None
        while i < n:
            c = text[i]
            if c.isspace():
                i += 1
            elif c == "<":
                j = text.find(">", i)
                if j < 0:
                    raise DAVError(400, "malformed If header\n")
                if tagged is False:
                    raise DAVError(400, "If header mixes tagged and untagged lists\n")
                tagged = True
                tag = text[i + 1:j]
                i = j + 1
            elif c == "(":
                if tagged is None:
                    tagged = False
                conditions = []
                i += 1
                while True:
                    while i < n and text[i].isspace():
                        i += 1
                    if i >= n:
                        raise DAVError(400, "malformed If header\n")
                    if text[i] == ")":
                        i += 1
                        break
                    negated = False
                    if text[i:i + 3].lower() == "not":
                        negated = True
                        i += 3
                        while i < n and text[i].isspace():
                            i += 1
                    if i < n and text[i] == "<":
                        j = text.find(">", i)
                        if j < 0:
                            raise DAVError(400, "malformed If header\n")
                        conditions.append((negated, "token", text[i + 1:j]))
                        i = j + 1
                    elif i < n and text[i] == "[":
                        j = text.find("]", i)
                        if j < 0:
                            raise DAVError(400, "malformed If header\n")
                        conditions.append((negated, "etag", text[i + 1:j].strip()))
                        i = j + 1
                    else:
                        raise DAVError(400, "malformed If header\n")
                if not conditions:
                    raise DAVError(400, "empty list in If header\n")
                self.lists.append((tag, conditions))
            else:
                raise DAVError(400, "malformed If header\n")
        if not self.lists:
            raise DAVError(400, "malformed If header\n")

    def tokens(self):
        """The lock tokens the header submits: every state token not under Not."""
        return {v for _tag, conds in self.lists for neg, kind, v in conds if kind == "token" and not neg}


def evaluate_if(header, untagged_rels, resolve_tag, locks, etag_of):
    """True when some list of the header holds for its resource: a tagged list for the
    resource of its tag, an untagged one for any of untagged_rels (the request's resource,
    and the second resource of a method that has one). resolve_tag turns a resource tag into
    a relative path (None: not one of ours); etag_of gives the current entity tag of a path
    or None."""
    def list_holds(rel, conditions):
        for negated, kind, value in conditions:
            if kind == "token":
                lock = locks.get(value)
                holds = lock is not None and lock.covers(rel)
            else:
                current = etag_of(rel)
                holds = current is not None and _etag_equal(current, value)
            if holds == negated:
                return False
        return True

    for tag, conditions in header.lists:
        rels = untagged_rels if tag is None else [resolve_tag(tag)]
        if any(rel is not None and list_holds(rel, conditions) for rel in rels):
            return True
    return False


def _etag_equal(a, b):
    strip = lambda e: e[2:] if e.startswith("W/") else e
    return strip(a) == strip(b)


def tag_path(tag):
    """The URL path of a resource tag (absolute URL or path)."""
    parts = urlsplit(tag)
    return parts.path or "/"

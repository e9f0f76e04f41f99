"""The served directory: URL paths to files, dead properties and the per-resource metadata
(identifier, creation date, content and properties versions, last client), all kept in memory
for the life of the process and moved or copied with the resources they belong to."""
import mimetypes
import os
import shutil
import time
import uuid
from urllib.parse import quote, unquote


class DAVError(Exception):
    """Ends a request with this status (and an optional body and headers)."""

    def __init__(self, status, body=b"", headers=None, content_type="text/plain; charset=utf-8"):
        super().__init__(status)
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.headers = headers or []
        self.content_type = content_type


class Meta:
    __slots__ = ("guid", "created", "cv", "pv", "client", "props", "ctype")

    def __init__(self, created=None):
        self.guid = str(uuid.uuid4())
        self.created = created if created is not None else time.time()
        self.cv = 1
        self.pv = 1
        self.client = ""
        self.props = {}  # (ns, name) -> emu_xml.Node of the property element
        self.ctype = None  # the Content-Type the resource was stored with

    def copy(self):
        m = Meta()
        m.props = dict(self.props)
        m.ctype = self.ctype
        return m


def href_quote(path):
    """The escaped form of a path for hrefs: only what a path cannot hold literally."""
    return quote(path, safe="/!$&'()*+,;=:@~-._")


class Store:
    def __init__(self, root, app_prefix="", quota_blocks=None):
        self.root = os.path.realpath(root)
        self.prefix = "/" + app_prefix.strip("/") if app_prefix.strip("/") else ""
        self.quota_blocks = quota_blocks
        self.meta = {}  # relative path ("owner/a/b", no slashes at the ends) -> Meta

    # --- paths ----------------------------------------------------------------------------
    def rel_from_url_path(self, path):
        """The relative path of a decoded URL path, or None when it is outside the prefix.
        "" stands for the service root (no owner)."""
        if self.prefix:
            if path == self.prefix or path == self.prefix + "/":
                return ""
            if not path.startswith(self.prefix + "/"):
                return None
            path = path[len(self.prefix):]
        parts = []
        for seg in path.split("/"):
            if seg in ("", "."):
                continue
            if seg == "..":
                raise DAVError(400, "path escapes the served folder\n")
            if "\0" in seg:
                raise DAVError(400, "bad path\n")
            parts.append(seg)
        return "/".join(parts)

    def decode(self, raw):
        """A URL path as sent (escaped) -> decoded text; 400 when it is not UTF-8."""
        try:
            return unquote(raw, encoding="utf-8", errors="strict")
        except UnicodeDecodeError:
            raise DAVError(400, "path is not UTF-8\n") from None

    def fs(self, rel):
        return os.path.join(self.root, rel) if rel else self.root

    def url_path(self, rel, collection=None):
        """The service path of rel, with a trailing "/" for a collection."""
        p = self.prefix + "/" + rel if rel else self.prefix + "/"
        if collection is None:
            collection = self.is_dir(rel)
        if collection and not p.endswith("/"):
            p += "/"
        return p

    def href(self, rel, collection=None):
        return href_quote(self.url_path(rel, collection))

    @staticmethod
    def owner(rel):
        return rel.split("/", 1)[0] if rel else ""

    @staticmethod
    def parent(rel):
        return rel.rsplit("/", 1)[0] if "/" in rel else ""

    @staticmethod
    def name(rel):
        return rel.rsplit("/", 1)[-1]

    @staticmethod
    def is_below(rel, ancestor):
        return ancestor == "" or rel == ancestor or rel.startswith(ancestor + "/")

    # --- state of the disk -----------------------------------------------------------------
    def exists(self, rel):
        return os.path.lexists(self.fs(rel))

    def is_dir(self, rel):
        return os.path.isdir(self.fs(rel))

    def stat(self, rel):
        try:
            return os.stat(self.fs(rel))
        except OSError:
            return None

    def get_meta(self, rel):
        """The metadata of an existing resource, made on first sight for what was put on disk
        directly (its creation date then is the file's change or modification time)."""
        m = self.meta.get(rel)
        if m is None:
            st = self.stat(rel)
            m = Meta(min(st.st_mtime, st.st_ctime) if st else None)
            self.meta[rel] = m
        return m

    def etag(self, rel, st=None):
        st = st or self.stat(rel)
        if st is None:
            return None
        return '"%x-%x"' % (st.st_size if not os.path.isdir(self.fs(rel)) else 0, st.st_mtime_ns)

    def content_type(self, rel):
        m = self.meta.get(rel)
        if m and m.ctype:
            return m.ctype
        guessed, _ = mimetypes.guess_type(self.name(rel))
        return guessed or "application/octet-stream"

    # --- versions --------------------------------------------------------------------------
    def touched(self, rel, client, content=True):
        """Records a change of rel: its own version and the content version of each
        collection above it (up to the member's area) go up."""
        m = self.get_meta(rel)
        if content:
            m.cv += 1
        else:
            m.pv += 1
        m.client = client or ""
        p = rel
        while "/" in p:
            p = self.parent(p)
            pm = self.get_meta(p)
            pm.cv += 1
            pm.client = client or ""

    def created(self, rel, client):
        """A new resource: fresh metadata, parents bumped."""
        self.meta[rel] = Meta()
        self.meta[rel].client = client or ""
        p = rel
        while "/" in p:
            p = self.parent(p)
            pm = self.get_meta(p)
            pm.cv += 1
            pm.client = client or ""

    def forget(self, rel):
        for k in [k for k in self.meta if self.is_below(k, rel)]:
            del self.meta[k]

    # --- tree operations --------------------------------------------------------------------
    def walk(self, rel, depth):
        """rel and, by depth (0, 1 or None for infinity), what lies below it, as relative paths
        in sorted order of their names."""
        out = [rel]
        if depth == 0 or not self.is_dir(rel):
            return out

        def visit(r, left):
            try:
                names = sorted(os.listdir(self.fs(r)))
            except OSError:
                return
            for n in names:
                child = r + "/" + n if r else n
                out.append(child)
                if (left is None or left > 1) and os.path.isdir(self.fs(child)) and not os.path.islink(self.fs(child)):
                    visit(child, None if left is None else left - 1)

        visit(rel, depth)
        return out

    def remove(self, rel):
        path = self.fs(rel)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
        self.forget(rel)

    def copy_tree(self, src, dst, depth, client):
        """Copies src to dst (dst absent); a collection with depth 0 copies only itself.
        Dead properties go with each copy; every copy is a new resource."""
        s = self.fs(src)
        d = self.fs(dst)
        if os.path.isdir(s):
            os.mkdir(d)
            self._copy_meta(src, dst, client)
            if depth != 0:
                for n in sorted(os.listdir(s)):
                    self.copy_tree(src + "/" + n, dst + "/" + n, None, client)
        else:
            shutil.copyfile(s, d)
            self._copy_meta(src, dst, client)

    def _copy_meta(self, src, dst, client):
        self.created(dst, client)
        old = self.meta.get(src)
        if old:
            new = old.copy()
            new.client = client or ""
            self.meta[dst] = new

    def move_tree(self, src, dst, client):
        os.rename(self.fs(src), self.fs(dst))
        moved = {k: v for k, v in self.meta.items() if self.is_below(k, src)}
        for k in moved:
            del self.meta[k]
        for k, v in moved.items():
            self.meta[dst + k[len(src):]] = v
        if "/" in src:
            self.touched(self.parent(src), client)  # the old parent lost a member
        self.touched(dst, client)

    # --- quota -----------------------------------------------------------------------------
    def used_blocks(self, owner):
        total = 0
        for dirpath, _dirs, files in os.walk(self.fs(owner)):
            for f in files:
                try:
                    size = os.lstat(os.path.join(dirpath, f)).st_size
                except OSError:
                    continue
                total += (size + 511) // 512
        return total

    def check_quota(self, rel, new_size):
        """507 when writing rel with new_size bytes would take the member past the quota."""
        if self.quota_blocks is None:
            return
        st = self.stat(rel)
        old = (st.st_size + 511) // 512 if st and not os.path.isdir(self.fs(rel)) else 0
        used = self.used_blocks(self.owner(rel))
        if used - old + (new_size + 511) // 512 > self.quota_blocks:
            raise DAVError(507, "quota exceeded\n")


def iso_date(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def http_date(t):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(t))

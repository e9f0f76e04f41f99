"""The service's own methods: QDMKPATH, QDCREATE, QDPUTFROM, QDOVERLAY and QDUNZIP (sent
directly or as POST with "X-Webdav-Method")."""
import os
import re
import time
import zipfile
from urllib.parse import unquote

from emu_dav import FIXED, mkcol, multistatus, write_file
from emu_server import Response, method
from emu_store import DAVError, href_quote
from emu_xml import Node, Writer, escape, status_line

_NCNAME = re.compile(r"[A-Za-z_][\w.\-]*\Z", re.UNICODE)


def make_path(req, rel):
    """Makes rel and its missing parents: 201, or 200 when rel is already a collection."""
    store = req.store
    if store.is_dir(rel):
        return 200
    parts = rel.split("/")
    for i in range(1, len(parts) + 1):
        sub = "/".join(parts[:i])
        if store.is_dir(sub):
            continue
        if store.exists(sub):
            raise DAVError(409, "a file is in the way\n")
        req.require_unlocked(sub, parent=True)
        try:
            os.mkdir(store.fs(sub))
        except OSError:  # a name the served folder cannot hold (too long, ...): refused, not a fault
            raise DAVError(403, "the collection cannot be made\n") from None
        store.created(sub, req.client)
    return 201


@method("QDMKPATH")
def qdmkpath(req):
    return Response(make_path(req, req.rel))


def split_expanded(key):
    """An expanded property name -> (namespace, local name): the local name is the XML name
    at the end, after the last "/", ":" or "#"."""
    cut = max(key.rfind("/"), key.rfind(":"), key.rfind("#"))
    ns, local = key[:cut + 1], key[cut + 1:]
    if not ns or not _NCNAME.match(local):
        raise DAVError(400, "property name without namespace\n")
    return ns, local


def resource_properties(value):
    """The properties of "X-Resource-Property": entries joined by "^", each KEY+VALUE with
    both sides percent-encoded."""
    props = {}
    for entry in value.split("^"):
        if not entry.strip():
            continue
        key, sep, text = entry.partition("+")
        if not sep:
            raise DAVError(400, "property entry without value\n")
        try:
            key = unquote(key, errors="strict")
            text = unquote(text, errors="strict")
        except UnicodeDecodeError:
            raise DAVError(400, "property entry is not UTF-8\n") from None
        ns, local = split_expanded(key)
        props[(ns, local)] = Node(ns, local, children=[text] if text else [])
    return props


@method("QDCREATE")
def qdcreate(req):
    props = resource_properties(req.header("X-Resource-Property") or "")
    if req.trailing_slash and not req.body:
        response = mkcol(req)
    else:
        if "/" not in req.rel:
            raise DAVError(405, "a member's area is there\n")
        response = Response(write_file(req, req.rel, req.body, None, req.header("Content-Type")))
    if props:
        req.store.get_meta(req.rel).props.update(props)
    return response


@method("QDPUTFROM")
def qdputfrom(req):
    value = req.header("X-Source-Href")
    if not value:
        raise DAVError(400, "X-Source-Href missing\n")
    src = req.rel_of_path(value)
    store = req.store
    if not store.exists(src):
        raise DAVError(404, "source not found\n")
    if store.is_dir(src):
        raise DAVError(409, "source is a collection\n")
    if "/" not in req.rel:
        raise DAVError(405, "a member's area is there\n")
    with open(store.fs(src), "rb") as f:
        data = f.read()
    return Response(write_file(req, req.rel, data, None, store.get_meta(src).ctype))


# --- overlay and unzip: per-path failures in a multistatus ----------------------------------
class Failures:
    def __init__(self, req):
        self.req = req
        self.w = Writer(FIXED)

    def add(self, code, href, source_href=None):
        self.w.raw("<D:response>")
        if source_href is not None:
            self.w.raw('<D:href href-type="source">%s</D:href>' % escape(source_href))
            self.w.raw('<D:href href-type="target">%s</D:href>' % escape(href))
        else:
            self.w.raw("<D:href>%s</D:href>" % escape(href))
        self.w.raw("<D:status>%s</D:status></D:response>" % status_line(code))

    def answer(self):
        return multistatus(self.w.result())


@method("QDOVERLAY")
def qdoverlay(req):
    """Copies the request's tree onto the target: collections are merged, files replaced,
    what the target holds besides is kept."""
    value = req.header("X-Target-Href")
    if not value:
        raise DAVError(400, "X-Target-Href missing\n")
    target = req.rel_of_path(value)
    store = req.store
    src = req.rel
    if not store.exists(src):
        raise DAVError(404, "source not found\n")
    if store.is_below(target, src) or store.is_below(src, target):
        raise DAVError(403, "source and target overlap\n")
    if not store.is_dir(store.parent(target)):
        raise DAVError(409, "target's parent missing\n")
    failures = Failures(req)
    for s in store.walk(src, None):
        t = target + s[len(src):]
        is_dir = store.is_dir(s)
        try:
            if is_dir:
                if store.is_dir(t):
                    continue
                if store.exists(t):
                    raise DAVError(409)
                req.require_unlocked(t, parent=True)
                os.mkdir(store.fs(t))
                store.created(t, req.client)
                store.get_meta(t).props.update(store.get_meta(s).props)
            else:
                if store.is_dir(t):
                    raise DAVError(409)
                if not store.is_dir(store.parent(t)):
                    raise DAVError(424)
                with open(store.fs(s), "rb") as f:
                    write_file(req, t, f.read(), None, store.get_meta(s).ctype)
                store.get_meta(t).props.update(store.get_meta(s).props)
        except DAVError as e:
            failures.add(e.status, store.href(t, is_dir), store.href(s, is_dir))
    return failures.answer()


def _safe_member(name):
    """The relative path of a zip entry, or None when it would leave the destination."""
    name = name.replace("\\", "/")
    if name.startswith("/") or re.match(r"^[A-Za-z]:", name):
        return None
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if any(p == ".." for p in parts) or not parts:
        return None
    return "/".join(parts)


@method("QDUNZIP")
def qdunzip(req):
    store = req.store
    value = req.header("Destination")
    if not value:
        raise DAVError(400, "Destination missing\n")
    dest = req.rel_of_path(value)
    if not store.exists(req.rel):
        raise DAVError(404, "archive not found\n")
    if not store.is_dir(dest):
        raise DAVError(409, "destination is not a collection\n")
    apply_meta = (req.header("X-Unzip-Apply-Meta") or "").strip().upper() == "T"
    try:
        archive = zipfile.ZipFile(store.fs(req.rel))
    except (zipfile.BadZipFile, OSError):
        raise DAVError(415, "not a zip archive\n") from None
    failures = Failures(req)
    with archive:
        for info in archive.infolist():
            member = _safe_member(info.filename)
            if member is None:
                failures.add(403, store.href(dest, True) + href_quote(info.filename))
                continue
            rel = dest + "/" + member
            is_dir = info.is_dir()
            try:
                parent = store.parent(rel)
                if not store.is_dir(parent):
                    make_path(req, parent)
                if is_dir:
                    make_path(req, rel)
                else:
                    if store.is_dir(rel):
                        raise DAVError(409)
                    write_file(req, rel, archive.read(info))
                if apply_meta and not is_dir:
                    t = time.mktime(info.date_time + (0, 0, -1))
                    os.utime(store.fs(rel), (t, t))
            except DAVError as e:
                failures.add(e.status, store.href(rel, is_dir))
            except (zipfile.BadZipFile, OSError, RuntimeError, ValueError, EOFError):
                failures.add(400, store.href(rel, is_dir))
    return failures.answer()

"""The version feed: an Atom document with one entry per resource at and below a path, each
with its identifier, location, content and properties versions, whether it is a collection,
the client of its last change and its dead properties."""
import gzip

from emu_server import Response
from emu_store import DAVError, iso_date
from emu_xml import ATOM_NS, PROPERTY_NS, Node, Writer, escape, escape_attr

FEED_METHOD = "XOCBIBQQ"


def entity_tag(meta):
    return '"<%s:%d:%d>"' % (meta.guid, meta.cv, meta.pv)


def accepts_gzip(value):
    for part in (value or "").split(","):
        name, _, params = part.strip().partition(";")
        if name.strip().lower() in ("gzip", "x-gzip"):
            q = params.strip()
            return not (q.startswith("q=") and q[2:].strip() in ("0", "0.0", "0.00", "0.000"))
    return False


def feed(req):
    store = req.store
    depth_text = req.query.get("depth", ["infinity"])[0].strip().lower()
    if depth_text not in ("0", "1", "infinity"):
        raise DAVError(400, "bad depth\n")
    depth = None if depth_text == "infinity" else int(depth_text)
    if not store.exists(req.rel):
        raise DAVError(404, "not found\n")
    tag = entity_tag(store.get_meta(req.rel))
    headers = [("ETag", tag)]
    if (req.header("If-None-Match") or "").strip() == tag:
        return Response(304, headers=headers)
    entries = []
    for rel in store.walk(req.rel, depth):
        is_dir = store.is_dir(rel)
        entries.append((store.href(rel, is_dir), rel, is_dir))
    entries.sort()
    fixed = {ATOM_NS: "a", PROPERTY_NS: "q"}
    w = Writer(fixed)
    out = ['<?xml version="1.0" encoding="utf-8"?>\n<a:feed xmlns:a="%s" xmlns:q="%s">' % (ATOM_NS, PROPERTY_NS),
           "<a:title>%s</a:title><a:id>urn:uuid:%s</a:id>"
           % (escape(store.url_path(req.rel)), store.get_meta(req.rel).guid)]
    for href, rel, is_dir in entries:
        meta = store.get_meta(rel)
        st = store.stat(rel)
        out.append('<a:entry><a:id>urn:uuid:%s</a:id><a:title>%s</a:title><a:link href="%s"/>'
                   '<a:updated>%s</a:updated><q:version content="%d" props="%d"/>'
                   "<q:iscollection>%d</q:iscollection><q:clientid>%s</q:clientid>"
                   % (meta.guid, escape(store.name(rel)), escape_attr(href), iso_date(st.st_mtime if st else 0),
                      meta.cv, meta.pv, 1 if is_dir else 0, escape(meta.client)))
        w.out = []
        for (ns, name), node in meta.props.items():
            text = node.text()
            w.node(Node(ns, name, children=[text] if text else []))
        out.append(w.result())
        out.append("</a:entry>")
    out.append("</a:feed>\n")
    body = "".join(out).encode("utf-8")
    headers.append(("Vary", "Accept-Encoding"))
    if accepts_gzip(req.header("Accept-Encoding")):
        body = gzip.compress(body)
        headers.append(("Content-Encoding", "gzip"))
    return Response(200, body, headers, content_type="application/atom+xml; charset=utf-8")

"""The standard WebDAV methods: OPTIONS, PROPFIND, PROPPATCH, MKCOL, GET, HEAD, PUT, DELETE,
COPY, MOVE, LOCK and UNLOCK."""
import email.utils
import os
import re

import emu_feed
import emu_locks
from emu_server import Response, method, xml_response
from emu_store import DAVError, href_quote, http_date, iso_date
from emu_xml import DAV, SERVICE_NS, BadXML, Node, Writer, document, escape, parse, status_line

FIXED = {DAV: "D", SERVICE_NS: "S"}
ALLOW = ("OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, COPY, MOVE, LOCK, UNLOCK, POST, "
         "QDMKPATH, QDCREATE, QDPUTFROM, QDOVERLAY, QDUNZIP, QDMKPATHS, QDPATCHPATHS")


def parse_body(req, ns, name):
    """The request body's root element, which must be ns:name; 400 otherwise."""
    try:
        root = parse(req.body)
    except BadXML as e:
        raise DAVError(400, "malformed XML body: %s\n" % e) from None
    if root.key != (ns, name):
        raise DAVError(400, "unexpected root element\n")
    return root


def multistatus(writer_body):
    return xml_response(207, document("D:multistatus", writer_body, FIXED))


def depth_header(req, default=None, allowed=("0", "1", "infinity")):
    value = req.header("Depth")
    if value is None:
        return default
    value = value.strip().lower()
    if value not in allowed:
        raise DAVError(400, "bad Depth\n")
    return None if value == "infinity" else int(value)


# --- properties ---------------------------------------------------------------------------
LIVE = [(DAV, "creationdate"), (DAV, "getlastmodified"), (DAV, "getcontentlength"), (DAV, "getcontenttype"),
        (DAV, "getetag"), (DAV, "resourcetype"), (DAV, "lockdiscovery"), (DAV, "supportedlock"), (DAV, "acl"),
        (SERVICE_NS, "granted-privilege-set")]
# Live properties that only come when named.
ON_REQUEST = [(DAV, "quota"), (DAV, "quotaused")]
PROTECTED = set(LIVE) | set(ON_REQUEST)


def el(name, *children, ns=DAV, attrs=None):
    return Node(ns, name, attrs, list(children))


def activelock_node(req, lock):
    parts = [el("locktype", el("write")), el("lockscope", el("exclusive" if lock.exclusive else "shared")),
             el("depth", "0" if lock.depth == 0 else "infinity")]
    if lock.owner is not None:
        parts.append(lock.owner)
    left = lock.left()
    parts.append(el("timeout", "Infinite" if left is None else "Second-%d" % left))
    parts.append(el("locktoken", el("href", lock.token)))
    parts.append(el("lockroot", el("href", req.store.href(lock.root))))
    return el("activelock", *parts)


def live_property(req, rel, key, st, is_dir):
    """The element of a live property of rel, or None when rel has no such property."""
    store = req.store
    ns, name = key
    if ns == SERVICE_NS:
        if name != "granted-privilege-set":
            return None
        privileges = [el("privilege", el("read"))]
        if not req.app.users or req.user == store.owner(rel):
            privileges.append(el("privilege", el("write")))
        return el("granted-privilege-set", *privileges, ns=SERVICE_NS)
    if name == "creationdate":
        return el(name, iso_date(store.get_meta(rel).created))
    if name == "getlastmodified":
        return el(name, http_date(st.st_mtime))
    if name == "getcontentlength":
        return None if is_dir else el(name, str(st.st_size))
    if name == "getcontenttype":
        return None if is_dir else el(name, store.content_type(rel))
    if name == "getetag":
        return el(name, store.etag(rel, st))
    if name == "resourcetype":
        return el(name, el("collection")) if is_dir else el(name)
    if name == "lockdiscovery":
        return el(name, *[activelock_node(req, l) for l in req.locks.covering(rel)])
    if name == "supportedlock":
        entry = lambda scope: el("lockentry", el("lockscope", el(scope)), el("locktype", el("write")))
        return el(name, entry("exclusive"), entry("shared"))
    if name == "acl":
        ace = el("ace", el("principal", el("href", "/_principals/" + store.owner(rel))),
                 el("grant", el("privilege", el("all"))), el("protected"))
        return el(name, ace)
    if name == "quota":
        return None if store.quota_blocks is None else el(name, str(store.quota_blocks))
    if name == "quotaused":
        return el(name, str(store.used_blocks(store.owner(rel))))
    return None


# --hostile-names display: the display names members are served with, by their place in the
# listing; none of them is the member's name.
HOSTILE_DISPLAY_NAMES = ["../escape", "/etc/passwd", "a/b", "not-the-href-name"]
# --hostile-names hrefs: members with these names are served with an href whose last segment
# is the text given (as written in the href; "/" makes the href end in "//": an empty segment).
HOSTILE_HREF_SEGMENTS = {"dotdot": "%2E%2E", "dot": ".", "slash": "a%2Fb", "empty": "/"}


def hostile_member(req, rel, index):
    """(display name, href) to serve instead of the member's own, each None for its own."""
    mode = getattr(req.app, "hostile_names", None)
    store = req.store
    if mode == "display":
        return HOSTILE_DISPLAY_NAMES[index % len(HOSTILE_DISPLAY_NAMES)], None
    if mode == "hrefs" and store.name(rel) in HOSTILE_HREF_SEGMENTS:
        parent = store.url_path(store.parent(rel), True)
        return None, href_quote(parent) + HOSTILE_HREF_SEGMENTS[store.name(rel)]
    return None, None


def propfind_entry(req, rel, mode, names, w, display_name=None, href=None):
    store = req.store
    st = store.stat(rel)
    if st is None:
        return
    is_dir = os.path.isdir(store.fs(rel))
    meta = store.get_meta(rel)
    found = []
    missing = []
    if mode == "propname":
        for key in LIVE:
            if live_property(req, rel, key, st, is_dir) is not None:
                found.append(Node(*key))
        found += [Node(*key) for key in meta.props]
    elif mode == "allprop":
        for key in LIVE:
            node = live_property(req, rel, key, st, is_dir)
            if node is not None:
                found.append(node)
        found += list(meta.props.values())
        for key in names:  # the include list
            if key in ON_REQUEST:
                node = live_property(req, rel, key, st, is_dir)
                (found.append(node) if node is not None else missing.append(Node(*key)))
    else:
        for key in names:
            node = live_property(req, rel, key, st, is_dir) if key in PROTECTED else meta.props.get(key)
            if node is not None:
                found.append(node)
            else:
                missing.append(Node(*key))
    if display_name is not None and mode != "propname":
        key = (DAV, "displayname")
        found = [n for n in found if n.key != key] + [el("displayname", display_name)]
        missing = [n for n in missing if n.key != key]
    if href is None:
        href = store.href(rel, is_dir)
    w.raw("<D:response><D:href>%s</D:href>" % escape(href))
    for nodes, code in ((found, 200), (missing, 404)):
        if nodes:
            w.raw("<D:propstat><D:prop>")
            for n in nodes:
                w.node(n)
            w.raw("</D:prop><D:status>%s</D:status></D:propstat>" % status_line(code))
    w.raw("</D:response>")


@method("PROPFIND")
def propfind(req):
    depth = depth_header(req, None)
    mode, names = "allprop", []
    if req.body.strip():
        root = parse_body(req, DAV, "propfind")
        children = root.elements()
        if not children:
            raise DAVError(400, "empty propfind\n")
        first = children[0]
        if first.key == (DAV, "prop"):
            mode, names = "prop", [c.key for c in first.elements()]
        elif first.key == (DAV, "propname"):
            mode = "propname"
        elif first.key == (DAV, "allprop"):
            include = root.find(DAV, "include")
            names = [c.key for c in include.elements()] if include else []
        else:
            raise DAVError(400, "unknown propfind\n")
    if not req.store.exists(req.rel):
        raise DAVError(404, "not found\n")
    w = Writer(FIXED)
    members = 0
    for rel in req.store.walk(req.rel, depth):
        if rel == req.rel:
            propfind_entry(req, rel, mode, names, w)
            continue
        display_name, href = hostile_member(req, rel, members)
        members += 1
        propfind_entry(req, rel, mode, names, w, display_name, href)
    return multistatus(w.result())


@method("PROPPATCH")
def proppatch(req):
    root = parse_body(req, DAV, "propertyupdate")
    if not req.store.exists(req.rel):
        raise DAVError(404, "not found\n")
    req.require_unlocked(req.rel)
    ops = []
    for action in root.elements():
        if action.key not in ((DAV, "set"), (DAV, "remove")):
            raise DAVError(400, "unknown propertyupdate instruction\n")
        prop = action.find(DAV, "prop")
        if prop is None:
            raise DAVError(400, "instruction without prop\n")
        for p in prop.elements():
            ops.append((action.name, p))
    meta = req.store.get_meta(req.rel)
    results, props = apply_updates(meta.props, ops)
    if all(code == 200 for _, code in results):
        meta.props = props
        req.store.touched(req.rel, req.client, content=False)
    w = Writer(FIXED)
    w.raw("<D:response><D:href>%s</D:href>" % escape(req.store.href(req.rel)))
    write_propstats(w, results)
    w.raw("</D:response>")
    return multistatus(w.result())


def apply_updates(current, ops):
    """Applies set/remove operations to a copy of the dead properties, all or nothing:
    ([(key, status)], new properties). A refused property gets 403 and the others 424."""
    props = dict(current)
    results = []
    failed = False
    for action, p in ops:
        if p.key in PROTECTED:
            results.append((p.key, 403))
            failed = True
            continue
        if action == "set":
            props[p.key] = p
        else:
            props.pop(p.key, None)
        results.append((p.key, 200))
    if failed:
        results = [(k, 403 if c == 403 else 424) for k, c in results]
    return results, props


def write_propstats(w, results):
    by_code = {}
    for key, code in results:
        by_code.setdefault(code, []).append(key)
    for code, keys in by_code.items():
        w.raw("<D:propstat><D:prop>")
        seen = set()
        for k in keys:
            if k not in seen:
                seen.add(k)
                w.empty(*k)
        w.raw("</D:prop><D:status>%s</D:status></D:propstat>" % status_line(code))


# --- reading --------------------------------------------------------------------------------
@method("OPTIONS")
def options(req):
    return Response(200, headers=[("DAV", "1, 2"), ("Allow", ALLOW), ("MS-Author-Via", "DAV")])


_RANGE = re.compile(r"^\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*$", re.I)


@method("GET", "HEAD")
def get(req):
    if req.query.get("webdav-method", [""])[0].upper() == emu_feed.FEED_METHOD:
        return emu_feed.feed(req)
    store = req.store
    st = store.stat(req.rel)
    if st is None:
        raise DAVError(404, "not found\n")
    if os.path.isdir(store.fs(req.rel)):
        names = sorted(os.listdir(store.fs(req.rel)))
        body = "".join(n + ("/" if store.is_dir(req.rel + "/" + n) else "") + "\n" for n in names)
        return Response(200, body, [("Last-Modified", http_date(st.st_mtime))],
                        content_type="text/plain; charset=utf-8")
    headers = [("Last-Modified", http_date(st.st_mtime)), ("ETag", store.etag(req.rel, st)),
               ("Accept-Ranges", "bytes")]
    ims = req.header("If-Modified-Since")
    if ims:
        try:
            since = email.utils.parsedate_to_datetime(ims).timestamp()
        except (TypeError, ValueError, IndexError, OverflowError):
            since = None
        if since is not None and int(st.st_mtime) <= since:
            return Response(304, headers=headers)
    size = st.st_size
    start, length, status = 0, size, 200
    value = req.header("Range")
    if value:
        m = _RANGE.match(value)
        if m and (m.group(1) or m.group(2)):
            a, b = m.group(1), m.group(2)
            if a:
                start = int(a)
                end = min(int(b), size - 1) if b else size - 1
                if b and int(b) < start:
                    start = None  # a syntactically wrong range is ignored
            else:
                n = int(b)
                start, end = max(0, size - n), size - 1
                if n == 0:
                    raise DAVError(416, "", [("Content-Range", "bytes */%d" % size)])
            if start is not None:
                if start >= size:
                    raise DAVError(416, "", [("Content-Range", "bytes */%d" % size)])
                length = end - start + 1
                status = 206
                headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
            else:
                start = 0
    fh = open(store.fs(req.rel), "rb")
    return Response(status, headers=headers, content_type=store.content_type(req.rel), file=(fh, start, length))


# --- writing --------------------------------------------------------------------------------
def require_parent(req, rel):
    parent = req.store.parent(rel)
    if not req.store.is_dir(parent):
        raise DAVError(409, "parent collection missing\n")


def write_file(req, rel, data, offset=None, content_type=None):
    """Writes a whole file, or data at offset into it; 201 when it is new, else 204."""
    store = req.store
    path = store.fs(rel)
    existed = store.exists(rel)
    if existed and os.path.isdir(path):
        raise DAVError(405, "a collection is there\n")
    require_parent(req, rel)
    req.require_unlocked(rel, parent=not existed)
    old = store.stat(rel)
    new_size = len(data) if offset is None else max(old.st_size if old else 0, offset + len(data))
    store.check_quota(rel, new_size)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_TRUNC if offset is None else 0), 0o644)
    try:
        view = memoryview(data)
        pos = offset or 0
        while view:
            n = os.pwrite(fd, view, pos)
            view = view[n:]
            pos += n
    finally:
        os.close(fd)
    if existed:
        store.touched(rel, req.client)
    else:
        store.created(rel, req.client)
    if content_type:
        store.get_meta(rel).ctype = content_type.strip()
    return 204 if existed else 201


_CONTENT_RANGE = re.compile(r"^\s*bytes\s+(\d+)\s*-\s*(\d+)\s*/\s*(\d+|\*)\s*$", re.I)


@method("PUT")
def put(req):
    if not "/" in req.rel or req.trailing_slash:
        if req.store.is_dir(req.rel):
            raise DAVError(405, "a collection is there\n")
        raise DAVError(409, "not a file path\n")
    offset = None
    value = req.header("Content-Range")
    if value:
        m = _CONTENT_RANGE.match(value)
        if not m:
            raise DAVError(400, "bad Content-Range\n")
        a, b = int(m.group(1)), int(m.group(2))
        if b < a or b - a + 1 != len(req.body):
            raise DAVError(400, "Content-Range does not match the body\n")
        offset = a
    return Response(write_file(req, req.rel, req.body, offset, req.header("Content-Type")))


def locked_members_answer(req, rel):
    """207 naming each locked member of rel whose token was not sent, or None."""
    missing = [l for l in req.locks.below(rel) if l.token not in req.tokens and l.root != rel]
    if not missing:
        return None
    w = Writer(FIXED)
    for l in sorted(missing, key=lambda l: l.root):
        w.raw("<D:response><D:href>%s</D:href><D:status>%s</D:status></D:response>"
              % (escape(req.store.href(l.root)), status_line(423)))
    return multistatus(w.result())


@method("DELETE")
def delete(req):
    store = req.store
    if not store.exists(req.rel):
        raise DAVError(404, "not found\n")
    if "/" not in req.rel:
        raise DAVError(403, "a member's area cannot be deleted\n")
    req.require_unlocked(req.rel, parent=True)
    blocked = locked_members_answer(req, req.rel)
    if blocked:
        return blocked
    store.remove(req.rel)
    req.locks.drop_below(req.rel)
    store.touched(store.parent(req.rel), req.client)
    return Response(204)


@method("MKCOL")
def mkcol(req):
    if req.body:
        raise DAVError(415, "MKCOL takes no body\n")
    store = req.store
    if store.exists(req.rel):
        raise DAVError(405, "already exists\n")
    require_parent(req, req.rel)
    req.require_unlocked(req.rel, parent=True)
    os.mkdir(store.fs(req.rel))
    store.created(req.rel, req.client)
    return Response(201)


def tree_size(store, rel):
    total = 0
    for r in store.walk(rel, None):
        st = store.stat(r)
        if st and not os.path.isdir(store.fs(r)):
            total += st.st_size
    return total


@method("COPY", "MOVE")
def copy_move(req):
    store = req.store
    moving = req.method == "MOVE"
    value = req.header("Destination")
    if not value:
        raise DAVError(400, "Destination missing\n")
    dst = req.rel_of_url(value)
    if moving:
        depth = depth_header(req, None, ("infinity",))
    else:
        depth = depth_header(req, None, ("0", "infinity"))
    overwrite = (req.header("Overwrite") or "T").strip().upper()
    if overwrite not in ("T", "F"):
        raise DAVError(400, "bad Overwrite\n")
    src = req.rel
    if not store.exists(src):
        raise DAVError(404, "not found\n")
    if "/" not in src and moving:
        raise DAVError(403, "a member's area cannot be moved\n")
    if dst == src or store.is_below(dst, src) or "/" not in dst:
        raise DAVError(403, "source and destination overlap\n")
    existed = store.exists(dst)
    if existed and overwrite == "F":
        raise DAVError(412, "destination exists\n")
    require_parent(req, dst)
    if moving:
        req.require_unlocked(src, parent=True, members=True)
    req.require_unlocked(dst, parent=True, members=existed)
    if not moving:
        store.check_quota(dst, tree_size(store, src) if depth != 0 else 0)
    if existed:
        store.remove(dst)
        req.locks.drop_below(dst)
    if moving:
        store.move_tree(src, dst, req.client)
        req.locks.drop_below(src)
    else:
        store.copy_tree(src, dst, depth, req.client)
    return Response(204 if existed else 201)


# --- locks ----------------------------------------------------------------------------------
def lock_answer(req, lock, status, new):
    w = Writer(FIXED)
    w.node(el("lockdiscovery", activelock_node(req, lock)))
    headers = [("Lock-Token", "<%s>" % lock.token)] if new else []
    return Response(status, document("D:prop", w.result(), FIXED), headers,
                    content_type='application/xml; charset="utf-8"')


@method("LOCK")
def lock(req):
    store = req.store
    timeout = emu_locks.parse_timeout(req.header("Timeout"))
    if not req.body.strip():
        if req.if_header is None:
            raise DAVError(400, "a refresh needs the lock token in If\n")
        for token in req.tokens:
            l = req.locks.get(token)
            if l is not None and l.covers(req.rel):
                l.refresh(timeout)
                return lock_answer(req, l, 200, False)
        raise DAVError(412, "no lock of this resource in If\n")
    root = parse_body(req, DAV, "lockinfo")
    scope = root.find(DAV, "lockscope")
    kind = root.find(DAV, "locktype")
    if (scope is None or kind is None or not scope.elements() or not kind.elements()
            or kind.elements()[0].key != (DAV, "write")):
        raise DAVError(400, "lockinfo needs a lock scope and the write lock type\n")
    scope_name = scope.elements()[0].key
    if scope_name not in ((DAV, "exclusive"), (DAV, "shared")):
        raise DAVError(400, "unknown lock scope\n")
    exclusive = scope_name == (DAV, "exclusive")
    depth = depth_header(req, None, ("0", "infinity"))
    if req.locks.conflicts(req.rel, depth, exclusive):
        raise DAVError(423, "locked\n")
    status = 200
    if not store.exists(req.rel):
        if req.trailing_slash:
            raise DAVError(409, "no collection there\n")
        write_file(req, req.rel, b"")
        status = 201
    new = emu_locks.Lock(req.rel, depth, exclusive, root.find(DAV, "owner"), timeout, req.user)
    req.locks.add(new)
    return lock_answer(req, new, status, True)


@method("UNLOCK")
def unlock(req):
    value = (req.header("Lock-Token") or "").strip()
    if not (value.startswith("<") and value.endswith(">")):
        raise DAVError(400, "Lock-Token missing\n")
    l = req.locks.get(value[1:-1])
    if l is None or not l.covers(req.rel):
        raise DAVError(409, "no such lock on this resource\n")
    req.locks.remove(l.token)
    return Response(204)

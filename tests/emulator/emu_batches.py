"""The batch methods QDMKPATHS and QDPATCHPATHS: one POST to the member's root lists one
instruction per path; the answer lists the outcome per path."""
from urllib.parse import urlsplit

from emu_dav import apply_updates, parse_body, write_propstats
from emu_extensions import make_path
from emu_server import IF_NAMES_BODY_PATHS, method, xml_response
from emu_store import DAVError
from emu_xml import BATCH_NS, DAV, Writer, document, escape, status_line

FIXED = {BATCH_NS: "B", DAV: "D"}
IF_NAMES_BODY_PATHS.update(("QDMKPATHS", "QDPATCHPATHS"))


def instructions(req):
    if "/" in req.rel:
        raise DAVError(400, "batches go to the member's root\n")
    root = parse_body(req, BATCH_NS, "request-instructions-set")
    for ri in root.findall(BATCH_NS, "request-instructions"):
        action = ri.find(BATCH_NS, "action")
        href = ri.find(BATCH_NS, "href")
        if action is None or href is None:
            raise DAVError(400, "instruction without action or href\n")
        yield action.text().strip(), href.text().strip(), ri


def target_of(req, href):
    """The relative path an instruction names; DAVError 403 outside the caller's area."""
    parts = urlsplit(href)
    if (parts.scheme or parts.netloc) and not req.app.is_own_netloc(parts.netloc, parts.scheme or "http"):
        raise DAVError(403)
    rel = req.store.rel_from_url_path(req.store.decode(parts.path or "/"))
    if rel is None:
        raise DAVError(403)
    req.check_area(rel)
    return rel


def answer(body):
    return xml_response(207, document("B:response-status-set", body, FIXED))


def response_with_status(w, href, code):
    w.raw("<D:multistatus><D:response><D:href>%s</D:href><D:status>%s</D:status></D:response></D:multistatus>"
          % (escape(href), status_line(code)))


@method("QDMKPATHS")
def qdmkpaths(req):
    w = Writer(FIXED)
    for action, href, _ri in instructions(req):
        if action.upper() != "QDMKPATH":
            code = 400
        else:
            try:
                code = make_path(req, target_of(req, href))
            except DAVError as e:
                code = e.status
        response_with_status(w, href, code)
    return answer(w.result())


@method("QDPATCHPATHS")
def qdpatchpaths(req):
    w = Writer(FIXED)
    for action, href, ri in instructions(req):
        try:
            if action.upper() != "PROPPATCH":
                raise DAVError(400)
            update = ri.find(DAV, "propertyupdate")
            if update is None:
                raise DAVError(400)
            rel = target_of(req, href)
            if not req.store.exists(rel):
                raise DAVError(404)
            req.require_unlocked(rel)
        except DAVError as e:
            response_with_status(w, href, e.status)
            continue
        ops = []
        for instruction in update.elements():
            prop = instruction.find(DAV, "prop")
            if instruction.key in ((DAV, "set"), (DAV, "remove")) and prop is not None:
                ops += [(instruction.name, p) for p in prop.elements()]
        meta = req.store.get_meta(rel)
        results, props = apply_updates(meta.props, ops)
        if all(code == 200 for _, code in results):
            meta.props = props
            req.store.touched(rel, req.client, content=False)
        w.raw("<D:multistatus><D:response><D:href>%s</D:href>" % escape(href))
        write_propstats(w, results)
        w.raw("</D:response></D:multistatus>")
    return answer(w.result())


@method("POST")
def post(req):
    raise DAVError(405, "no service at this path\n")

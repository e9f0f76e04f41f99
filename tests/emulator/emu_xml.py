"""XML for the emulator: a small namespace-aware tree read with expat (no DTDs, no entities
of any kind), and the writing of elements with their namespaces declared where they are used,
so that a property stored from one request can be written into any later answer unchanged."""
import xml.parsers.expat

DAV = "DAV:"
# The service's private namespace; its element names are the URI followed by the local name.
SERVICE_NS = "http://kovra.zolvane.com/_namespace"
BATCH_NS = "http://kovra.zolvane.com/_namespace/set/"
ATOM_NS = "http://www.w3.org/2005/Atom"
PROPERTY_NS = "urn:quindle:property"


class BadXML(Exception):
    """A request body that is not acceptable XML; answered 400."""


class Node:
    """One element: namespace URI ("" for none), local name, attributes keyed by (ns, name),
    and children that are Nodes or text strings."""

    __slots__ = ("ns", "name", "attrs", "children")

    def __init__(self, ns, name, attrs=None, children=None):
        self.ns = ns
        self.name = name
        self.attrs = attrs or {}
        self.children = children if children is not None else []

    @property
    def key(self):
        return (self.ns, self.name)

    def elements(self):
        return [c for c in self.children if isinstance(c, Node)]

    def find(self, ns, name):
        for c in self.children:
            if isinstance(c, Node) and c.ns == ns and c.name == name:
                return c
        return None

    def findall(self, ns, name):
        return [c for c in self.children if isinstance(c, Node) and c.ns == ns and c.name == name]

    def text(self):
        out = []
        for c in self.children:
            out.append(c if isinstance(c, str) else c.text())
        return "".join(out)


def _split(expanded):
    ns, sep, name = expanded.rpartition(" ")
    return (ns, name) if sep else ("", expanded)


def parse(data):
    """Parses a request body into its root Node; BadXML for anything malformed, for a
    document type declaration and for entity declarations."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    parser.buffer_text = True
    try:
        parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_NEVER)
    except AttributeError:
        pass
    stack = []
    root = []

    def refuse(*_args):
        raise BadXML("document type declarations and entities are not accepted")

    def start(name, attrs):
        ns, local = _split(name)
        node = Node(ns, local, {_split(k): v for k, v in attrs.items()})
        if stack:
            stack[-1].children.append(node)
        else:
            root.append(node)
        stack.append(node)

    def end(_name):
        stack.pop()

    def chars(text):
        if stack:
            stack[-1].children.append(text)

    parser.StartDoctypeDeclHandler = refuse
    parser.EntityDeclHandler = refuse
    parser.UnparsedEntityDeclHandler = refuse
    parser.ExternalEntityRefHandler = refuse
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = chars
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        raise BadXML(str(e)) from None
    except RecursionError:
        raise BadXML("too deep") from None
    if not root:
        raise BadXML("no root element")
    return root[0]


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def escape_attr(text):
    return escape(text).replace('"', "&quot;")


class Writer:
    """Writes elements into a list of strings. Prefixes in `fixed` (namespace -> prefix) are
    declared on the document's root by the caller; every other namespace gets a prefix
    declared on the element that first needs it."""

    def __init__(self, fixed=None):
        self.fixed = dict(fixed or {})
        self.out = []

    def _open(self, node, scope, closing):
        scope = dict(scope)
        decls = []
        counter = [len(scope)]

        def prefix_for(ns):
            if ns in scope:
                return scope[ns]
            counter[0] += 1
            p = "n%d" % counter[0]
            while p in scope.values():
                counter[0] += 1
                p = "n%d" % counter[0]
            scope[ns] = p
            decls.append(' xmlns:%s="%s"' % (p, escape_attr(ns)))
            return p

        if node.ns:
            tag = prefix_for(node.ns) + ":" + node.name
        else:
            tag = node.name
            decls.append(' xmlns=""')
        attrs = []
        for (ans, aname), value in node.attrs.items():
            if ans == "http://www.w3.org/XML/1998/namespace":
                attrs.append(' xml:%s="%s"' % (aname, escape_attr(value)))
            elif ans:
                attrs.append(' %s:%s="%s"' % (prefix_for(ans), aname, escape_attr(value)))
            else:
                attrs.append(' %s="%s"' % (aname, escape_attr(value)))
        self.out.append("<" + tag + "".join(decls) + "".join(attrs) + ("/>" if closing else ">"))
        return tag, scope

    def node(self, node, scope=None):
        scope = self.fixed if scope is None else scope
        if not node.children:
            self._open(node, scope, True)
            return
        tag, inner = self._open(node, scope, False)
        for c in node.children:
            if isinstance(c, str):
                self.out.append(escape(c))
            else:
                self.node(c, inner)
        self.out.append("</" + tag + ">")

    def empty(self, ns, name):
        self.node(Node(ns, name))

    def text_element(self, ns, name, text):
        self.node(Node(ns, name, children=[text] if text else []))

    def raw(self, text):
        self.out.append(text)

    def result(self):
        return "".join(self.out)


STATUS_TEXT = {
    200: "OK", 201: "Created", 204: "No Content", 206: "Partial Content", 207: "Multi-Status",
    304: "Not Modified", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
    405: "Method Not Allowed", 409: "Conflict", 412: "Precondition Failed", 413: "Payload Too Large",
    415: "Unsupported Media Type", 416: "Range Not Satisfiable", 423: "Locked", 424: "Failed Dependency",
    500: "Internal Server Error", 501: "Not Implemented", 502: "Bad Gateway", 507: "Insufficient Storage",
}


def status_line(code):
    return "HTTP/1.1 %d %s" % (code, STATUS_TEXT.get(code, "Status"))


def document(root_tag, body, fixed):
    """An XML document whose root element declares the fixed prefixes."""
    decls = "".join(' xmlns:%s="%s"' % (p, escape_attr(ns)) for ns, p in fixed.items())
    return '<?xml version="1.0" encoding="utf-8"?>\n<%s%s>%s</%s>\n' % (root_tag, decls, body, root_tag)

"""A filter over Python's own XML-RPC codec, for tests of interoperation.

  xmlrpc_codec.py loads   reads a document on stdin with xmlrpc.client.loads and prints what
                          it holds as canonical JSON: {"method": name or null, "params": [...]}
                          or {"fault": {"code": ..., "string": ...}}
  xmlrpc_codec.py dumps   reads {"kind": "request" | "reply" | "fault", "method", "params",
                          "code", "string", "layout": "plain" | "compact" | "pretty"} on stdin
                          and prints the document xmlrpc.client.dumps writes (allow_none off)

Canonical values: ["i", n], ["b", bool], ["d", bits of the double in hex], ["s", UTF-8 in hex],
["x", bytes in hex], ["t", seconds since 1970 (UTC)], ["a", [...]], ["m", [[key in hex, v]...]],
["n"] (nil). Text travels in hex so that no JSON escaping stands between the two sides."""
import calendar
import datetime
import json
import re
import struct
import sys
import xml.dom.minidom
import xmlrpc.client


def canon(value):
    if isinstance(value, bool):
        return ["b", value]
    if isinstance(value, int):
        return ["i", value]
    if isinstance(value, float):
        return ["d", struct.pack(">d", value).hex()]
    if isinstance(value, str):
        return ["s", value.encode("utf-8").hex()]
    if isinstance(value, xmlrpc.client.Binary):
        return ["x", value.data.hex()]
    if isinstance(value, (bytes, bytearray)):
        return ["x", bytes(value).hex()]
    if isinstance(value, xmlrpc.client.DateTime):
        text = value.value.rstrip("Z")
        moment = datetime.datetime.strptime(text, "%Y%m%dT%H:%M:%S")
        return ["t", calendar.timegm(moment.timetuple())]
    if isinstance(value, list):
        return ["a", [canon(v) for v in value]]
    if isinstance(value, dict):
        return ["m", [[k.encode("utf-8").hex(), canon(v)] for k, v in value.items()]]
    if value is None:
        return ["n"]
    raise TypeError("no canonical form for %r" % (value,))


def uncanon(item):
    tag = item[0]
    if tag == "b":
        return bool(item[1])
    if tag == "i":
        return int(item[1])
    if tag == "d":
        return struct.unpack(">d", bytes.fromhex(item[1]))[0]
    if tag == "s":
        return bytes.fromhex(item[1]).decode("utf-8")
    if tag == "x":
        return xmlrpc.client.Binary(bytes.fromhex(item[1]))
    if tag == "t":
        moment = datetime.datetime.fromtimestamp(item[1], datetime.timezone.utc)
        return xmlrpc.client.DateTime(moment.replace(tzinfo=None))
    if tag == "a":
        return [uncanon(v) for v in item[1]]
    if tag == "m":
        return {bytes.fromhex(k).decode("utf-8"): uncanon(v) for k, v in item[1]}
    raise ValueError("unknown tag %r" % (tag,))


def loads():
    data = sys.stdin.buffer.read()
    try:
        params, method = xmlrpc.client.loads(data)
    except xmlrpc.client.Fault as fault:
        print(json.dumps({"fault": {"code": canon(fault.faultCode), "string": canon(fault.faultString)}},
                         separators=(",", ":")))
        return
    print(json.dumps({"method": method, "params": [canon(p) for p in params]}, separators=(",", ":")))


def dumps():
    order = json.loads(sys.stdin.read())
    kind = order["kind"]
    if kind == "request":
        text = xmlrpc.client.dumps(tuple(uncanon(p) for p in order["params"]), methodname=order["method"])
    elif kind == "reply":
        text = xmlrpc.client.dumps((uncanon(order["params"][0]),), methodresponse=True)
    else:
        text = xmlrpc.client.dumps(xmlrpc.client.Fault(order["code"], order["string"]), methodresponse=True)
    layout = order.get("layout", "plain")
    if layout in ("compact", "pretty"):
        # Markup characters in text are escaped, so ">" followed by "<" is always between tags.
        text = re.sub(r">\s+<", "><", text)
    if layout == "pretty":
        text = xml.dom.minidom.parseString(text.encode("utf-8")).toprettyxml(indent="  ")
    sys.stdout.buffer.write(text.encode("utf-8"))


if __name__ == "__main__":
    {"loads": loads, "dumps": dumps}[sys.argv[1]]()

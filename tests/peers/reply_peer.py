#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer that answers each request with a reply the test wrote to a file,
whatever its method, query string or body.

Usage: reply_peer.py FOLDER (the folder the test made).

A request whose path begins with /NAME/ (or is /NAME) is answered from FOLDER/NAME.reply:
its first line is the status ("304 Not Modified"), the next lines up to an empty line are
header fields, and every byte after that empty line is the body, sent as it is (a
Content-Length field is added). Lines end in LF or CRLF. Without such a file: 404.
Before it answers, the request as received (its head, an empty line, its body) is written to
FOLDER/NAME.seen, replacing an earlier one.
Every response carries "X-Connection: C", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
import os
import re
import sys

from peerlib import Handler, lock, serve

folder = sys.argv[1] if len(sys.argv) > 1 else "."


def read_reply(name):
    try:
        with open(os.path.join(folder, name + ".reply"), "rb") as f:
            text = f.read()
    except OSError:
        return None
    blank = re.search(rb"\r?\n\r?\n", text)
    head, body = (text[:blank.start()], text[blank.end():]) if blank else (text, b"")
    lines = [line.decode("latin-1") for line in re.split(rb"\r?\n", head) if line]
    return lines[0], lines[1:], body


class ReplyHandler(Handler):
    def respond(self, path, query, head, headers, body):
        name = path.strip("/").split("/", 1)[0]
        if not re.fullmatch(r"[A-Za-z0-9_-]+", name):
            self.send("404 Not Found", b"")
            return True
        with lock:
            with open(os.path.join(folder, name + ".seen"), "wb") as f:
                f.write(head + b"\r\n\r\n" + body)
        reply = read_reply(name)
        if reply is None:
            self.send("404 Not Found", b"")
            return True
        status, fields, answer = reply
        if status.startswith("304") or status.startswith("204"):
            self.request.sendall(self.head(status, 0, fields).replace(b"Content-Length: 0\r\n", b""))
            return True
        self.send(status, answer, fields)
        return True


def main():
    serve(ReplyHandler)


if __name__ == "__main__":
    sys.exit(main())

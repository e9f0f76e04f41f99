#!/usr/bin/env python3
"""A scripted HTTP/1.1 peer that answers any method on any path with the status asked for.

Usage: status_peer.py FOLDER (the folder the test made; bodies are read from it).

Query parameters of any request (key=value&...):
  status=N   the answer's status (default 200); 204 and 304 answers carry no body
  body=NAME  the answer's body is the file FOLDER/NAME (sent as text/xml); without it a 207
             answer carries a multistatus body with one response for the request's path, any
             other answer the text "status N"
  key=K      the request is recorded under K
  fail=F     the first F requests recorded under K get the head and half the body, then the
             connection is closed
The path /_seen?key=K answers 200 with every request recorded under K, in order, each as its
head as received, a blank line and its body, the requests separated by "\r\n=====\r\n".
Every response carries "X-Connection: C", the sequence number of its connection.
Prints PORT= and READY; runs until killed.
"""
import os
import sys

from peerlib import Handler, lock, serve

folder = sys.argv[1] if len(sys.argv) > 1 else "."
recorded = {}

REASONS = {200: "OK", 201: "Created", 204: "No Content", 207: "Multi-Status", 304: "Not Modified",
           400: "Bad Request", 403: "Forbidden", 404: "Not Found", 409: "Conflict", 423: "Locked",
           424: "Failed Dependency", 500: "Internal Server Error"}


def params(query):
    return dict(p.split("=", 1) for p in query.split("&") if "=" in p)


def multistatus(path):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<D:multistatus xmlns:D="DAV:"><D:response>'
            f'<D:href>{path}</D:href><D:propstat><D:prop><D:displayname>x</D:displayname></D:prop>'
            '<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>').encode()


class StatusHandler(Handler):
    def respond(self, path, query, head, headers, body):
        args = params(query)
        if path == "/_seen":
            with lock:
                seen = list(recorded.get(args.get("key", ""), []))
            self.send("200 OK", b"\r\n=====\r\n".join(seen))
            return True
        count = 0
        if "key" in args:
            entry = head + b"\r\n\r\n" + body
            with lock:
                count = len(recorded.setdefault(args["key"], []))
                recorded[args["key"]].append(entry)
        status = int(args.get("status", "200"))
        if "body" in args:
            with open(os.path.join(folder, os.path.basename(args["body"])), "rb") as f:
                answer = f.read()
        elif status == 207:
            answer = multistatus(path)
        else:
            answer = f"status {status}".encode()
        if status in (204, 304):
            answer = b""
        line = f"{status} {REASONS.get(status, 'Status')}"
        extra = ["Content-Type: text/xml; charset=utf-8"]
        if count < int(args.get("fail", "0")):
            self.request.sendall(self.head(line, len(answer), extra) + answer[: len(answer) // 2])
            return False
        self.send(line, answer, extra)
        return True


def main():
    serve(StatusHandler)


if __name__ == "__main__":
    sys.exit(main())

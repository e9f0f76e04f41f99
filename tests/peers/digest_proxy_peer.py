#!/usr/bin/env python3
"""A forward HTTP proxy that asks for Digest proxy authentication (RFC 7616, MD5, qop=auth) and
lets each nonce serve a fixed number of requests, so that clients meet stale nonces. It answers
proxied requests itself instead of forwarding them.

Arguments: FOLDER USER PASSWORD [USES], USES being the requests one nonce serves (default 2).
Requests (absolute-form targets):
  http://ANY-HOST/PATH     with a valid answer: 200 "proxied PATH"; a stale nonce: 407 with
                           stale=true; a wrong answer or none: 407 without it
  http://stats.test/counts 200, body: "challenges=C stale=S served=N" (never challenged)
Prints PORT= and READY; runs until killed.
"""
import hashlib
import os
import sys

from peerlib import Handler, lock, serve

REALM = "proxy-realm"
user, password = sys.argv[2], sys.argv[3]
uses_per_nonce = int(sys.argv[4]) if len(sys.argv) > 4 else 2
nonces = {}  # nonce -> uses left
counts = {"challenges": 0, "stale": 0, "served": 0}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(value):
    if not value.lower().startswith("digest "):
        return None
    out, rest = {}, value[7:]
    while rest:
        rest = rest.lstrip(" ,")
        if "=" not in rest:
            break
        name, rest = rest.split("=", 1)
        if rest.startswith('"'):
            end = rest.index('"', 1)
            out[name.strip().lower()], rest = rest[1:end], rest[end + 1:]
        else:
            part, _, rest = rest.partition(",")
            out[name.strip().lower()] = part.strip()
    return out


class ProxyHandler(Handler):
    def challenge(self, stale):
        nonce = os.urandom(8).hex()
        with lock:
            nonces[nonce] = uses_per_nonce
            counts["challenges"] += 1
            counts["stale"] += 1 if stale else 0
        field = f'Proxy-Authenticate: Digest realm="{REALM}", nonce="{nonce}", qop="auth", algorithm=MD5'
        if stale:
            field += ", stale=true"
        self.send("407 Proxy Authentication Required", b"authenticate", [field])

    def respond(self, path, query, head, headers, body):
        method, target = head.split(b" ", 2)[:2]
        method, target = method.decode(), target.decode()
        if target == "http://stats.test/counts":
            with lock:
                text = "challenges={challenges} stale={stale} served={served}".format(**counts)
            self.send("200 OK", text.encode())
            return True
        answer = parse_digest(headers.get("proxy-authorization", ""))
        if not answer or answer.get("username") != user or answer.get("uri") != target:
            self.challenge(False)
            return True
        ha1 = md5(f"{user}:{REALM}:{password}")
        ha2 = md5(f"{method}:{target}")
        expected = md5(f"{ha1}:{answer.get('nonce')}:{answer.get('nc')}:{answer.get('cnonce')}:auth:{ha2}")
        if answer.get("response") != expected:
            self.challenge(False)
            return True
        with lock:
            left = nonces.get(answer.get("nonce"))
            if left:
                nonces[answer["nonce"]] = left - 1
                counts["served"] += 1
        if not left:
            self.challenge(True)
            return True
        self.send("200 OK", ("proxied " + path.split("://", 1)[-1]).encode())
        return True


if __name__ == "__main__":
    serve(ProxyHandler)

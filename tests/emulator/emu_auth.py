"""HTTP Digest authentication (MD5 and SHA-256, qop=auth) for the member areas. Nonces carry
their time and a keyed hash, so any nonce this process issued is recognised and an old one is
answered as stale. Nothing here logs credentials."""
import base64
import hashlib
import hmac
import os
import re
import time

REALM = "Kovra"
ALGORITHMS = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}


class Users:
    def __init__(self, logins):
        """logins: "NAME:PASSWORD" texts; NAME is an owner or "name@owner"."""
        self.passwords = {}
        for login in logins:
            name, sep, password = login.partition(":")
            if not sep or not name:
                raise ValueError("--user wants NAME:PASSWORD")
            self.passwords[name] = password

    def __bool__(self):
        return bool(self.passwords)

    def owners(self):
        return sorted({n.rpartition("@")[2] for n in self.passwords})

    @staticmethod
    def may_use(user, owner):
        return user == owner or user.endswith("@" + owner)


_PARAM = re.compile(r'\s*([A-Za-z0-9_-]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^,\s]*)\s*,?')


def parse_params(text):
    params = {}
    pos = 0
    while pos < len(text):
        m = _PARAM.match(text, pos)
        if not m or m.end() == pos:
            break
        value = m.group(2)
        if value.startswith('"'):
            value = re.sub(r"\\(.)", r"\1", value[1:-1])
        params[m.group(1).lower()] = value
        pos = m.end()
    return params


class Digest:
    def __init__(self, users, nonce_lifetime=300):
        self.users = users
        self.secret = os.urandom(32)
        self.lifetime = nonce_lifetime
        self.opaque = base64.b16encode(os.urandom(8)).decode().lower()

    def _nonce(self, stamp=None):
        stamp = str(int(stamp if stamp is not None else time.time()))
        mac = hmac.new(self.secret, stamp.encode(), hashlib.sha256).hexdigest()[:32]
        return base64.b64encode((stamp + ":" + mac).encode()).decode()

    def _nonce_state(self, nonce):
        """"fresh", "stale" or "bad"."""
        try:
            stamp, _, mac = base64.b64decode(nonce.encode(), validate=True).decode().partition(":")
            int(stamp)
        except (ValueError, UnicodeDecodeError):
            return "bad"
        if not hmac.compare_digest(self._nonce(int(stamp)), nonce):
            return "bad"
        return "stale" if time.time() - int(stamp) > self.lifetime else "fresh"

    def challenges(self, stale=False):
        nonce = self._nonce()
        out = []
        for algorithm in ("SHA-256", "MD5"):
            out.append('Digest realm="%s", qop="auth", algorithm=%s, nonce="%s", opaque="%s"%s'
                       % (REALM, algorithm, nonce, self.opaque, ", stale=true" if stale else ""))
        return out

    def check(self, method, target, authorization):
        """(user, None) when the Authorization value is good; (None, stale flag) otherwise."""
        if not authorization or not authorization[:7].lower() == "digest ":
            return None, False
        p = parse_params(authorization[7:])
        user = p.get("username")
        algorithm = p.get("algorithm", "MD5").upper()
        if algorithm not in ALGORITHMS or user not in self.users.passwords:
            return None, False
        if p.get("realm") != REALM or p.get("qop", "auth") != "auth":
            return None, False
        uri = p.get("uri", "")
        if uri != target and uri.split("?", 1)[0] != target.split("?", 1)[0]:
            return None, False
        nonce = p.get("nonce", "")
        state = self._nonce_state(nonce)
        if state == "bad":
            return None, False
        h = lambda s: ALGORITHMS[algorithm](s.encode("utf-8")).hexdigest()
        ha1 = h("%s:%s:%s" % (user, REALM, self.users.passwords[user]))
        ha2 = h("%s:%s" % (method, uri))
        if "qop" in p:
            expected = h("%s:%s:%s:%s:%s:%s" % (ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), "auth", ha2))
        else:
            expected = h("%s:%s:%s" % (ha1, nonce, ha2))
        if not hmac.compare_digest(expected, p.get("response", "").lower()):
            return None, False
        if state == "stale":
            return None, True
        return user, False

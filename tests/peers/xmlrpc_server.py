#!/usr/bin/env python3
"""An XML-RPC server on Python's xmlrpc.server, for the tests of the method-call transport.

Usage: xmlrpc_server.py FOLDER [--allow-none] [--multicall] [--gzip] [--tls [CERT KEY]]

  --allow-none   nil values are read and written (<nil/>)
  --multicall    system.multicall is served
  --gzip         replies are gzipped whenever the client offers Accept-Encoding: gzip; without it
                 the server never compresses
  --tls CERT KEY https with that certificate; --tls alone makes a certificate authority and a
                 certificate for 127.0.0.1 in FOLDER for this run and prints CA_FILE=

Methods:
  echo(value, ...)      the first argument, unchanged (a fault without arguments)
  fault(code, text)     raises Fault(code, text)
  sleep(seconds)        sleeps, then returns true
  lastHeaders()         the header fields of the latest request that was not a lastHeaders call,
                        as received: an array of [name, value] pairs in order (duplicates kept)
  system.listMethods, system.methodHelp, system.methodSignature, system.multicall (--multicall)

Paths answered by the handler itself (any method), every other path goes to the dispatcher:
  /status/404   404 text/html
  /fault500     500 text/xml with a fault body (code 500, "internal")
  /text         200 text/plain: an XML-RPC reply ("plain") without an XML declaration
  /html         200 text/html that is not XML
  /latin1       200 text/xml; charset='ISO-8859-1': an XML-RPC reply ("Zoë") in Latin-1 without
                an XML declaration
  /binary       200 application/octet-stream (neither text nor XML)
  /stall        reads the request and never answers
Prints PORT= (and CA_FILE= with --tls alone) and READY; runs until killed.
"""
import argparse
import os
import socketserver
import ssl
import sys
import threading
import time
import xmlrpc.client
import xmlrpc.server

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(os.path.dirname(here), "emulator"))

from peerlib import lock  # noqa: E402

latest_headers = []
current = threading.local()


class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    rpc_paths = ()  # every path not answered below goes to the dispatcher
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def record(self):
        current.headers = [[name, value] for name, value in self.headers.items()]

    def special(self):
        """Answers the handler's own paths; False for the dispatcher's."""
        path = self.path.split("?", 1)[0]
        if path not in ("/status/404", "/fault500", "/text", "/html", "/latin1", "/binary", "/stall"):
            return False
        self.record()
        with lock:
            latest_headers[:] = current.headers
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        if path == "/status/404":
            self.answer(404, "text/html", b"<html><body>Not Found</body></html>")
        elif path == "/fault500":
            body = xmlrpc.client.dumps(xmlrpc.client.Fault(500, "internal"), methodresponse=True)
            self.answer(500, "text/xml", body.encode())
        elif path == "/text":
            body = xmlrpc.client.dumps(("plain",), methodresponse=True)
            body = body[body.index("<methodResponse>"):]
            self.answer(200, "text/plain", body.encode())
        elif path == "/html":
            self.answer(200, "text/html", b"<html><body><p>not a reply<br></body></html>")
        elif path == "/latin1":
            body = xmlrpc.client.dumps(("Zo\u00eb",), methodresponse=True)
            body = body[body.index("<methodResponse>"):]
            self.answer(200, "text/xml; charset='ISO-8859-1'", body.encode("latin-1"))
        elif path == "/binary":
            self.answer(200, "application/octet-stream", b"\x00\x01 not a reply")
        else:
            # Holds the connection open until the client goes away.
            while self.connection.recv(4096):
                pass
            self.close_connection = True
        return True

    def do_POST(self):
        if self.special():
            return
        self.record()
        super().do_POST()

    def do_GET(self):
        if not self.special():
            self.answer(405, "text/plain", b"POST only\n")


class Server(socketserver.ThreadingMixIn, xmlrpc.server.SimpleXMLRPCServer):
    daemon_threads = True
    allow_reuse_address = True
    # A client with many calls in flight opens as many connections at once; socketserver's
    # default backlog of 5 would reset the rest.
    request_queue_size = 128

    def _dispatch(self, method, params):
        if method != "lastHeaders":
            with lock:
                latest_headers[:] = getattr(current, "headers", [])
        return super()._dispatch(method, params)


def echo(*args):
    if not args:
        raise xmlrpc.client.Fault(1, "echo needs an argument")
    return args[0]


def fault(code, text):
    raise xmlrpc.client.Fault(code, text)


def sleep(seconds):
    time.sleep(seconds)
    return True


def last_headers():
    with lock:
        return list(latest_headers)


def main():
    folder = sys.argv[1]
    parser = argparse.ArgumentParser()
    parser.add_argument("--allow-none", action="store_true")
    parser.add_argument("--multicall", action="store_true")
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("--tls", nargs="*")
    options = parser.parse_args(sys.argv[2:])

    Handler.encode_threshold = 0 if options.gzip else None
    server = Server(("127.0.0.1", 0), Handler, logRequests=False, allow_none=options.allow_none)
    server.register_introspection_functions()
    if options.multicall:
        server.register_multicall_functions()
    server.register_function(echo, "echo")
    server.register_function(fault, "fault")
    server.register_function(sleep, "sleep")
    server.register_function(last_headers, "lastHeaders")

    if options.tls is not None:
        if len(options.tls) == 2:
            cert, key = options.tls
        elif not options.tls:
            from emulator_peer import make_certificates
            ca, cert, key = make_certificates(folder)
            print("CA_FILE=" + ca, flush=True)
        else:
            parser.error("--tls takes a certificate and a key, or nothing")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    print(f"PORT={server.server_address[1]}", flush=True)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass

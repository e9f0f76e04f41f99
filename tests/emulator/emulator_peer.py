#!/usr/bin/env python3
"""Starts the emulator for one test run, the way tests/support/Peers.cpp starts its peers:

    python3 emulator_peer.py FOLDER [--tls] [emulator options ...]

FOLDER (made and removed by the caller) gets root/ (the served directory) and, with --tls, a
certificate authority and a server certificate for 127.0.0.1 made with openssl for this run.
Prints ROOT=, CA_FILE= (https only), then the emulator's PORT= and READY. Exit status 3: openssl
is not installed."""
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def make_certificates(folder):
    if shutil.which("openssl") is None:
        sys.stderr.write("openssl is not installed\n")
        sys.exit(3)
    tls = os.path.join(folder, "tls")
    os.makedirs(tls, exist_ok=True)
    p = lambda name: os.path.join(tls, name)
    with open(p("ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test Run CA",
         "-keyout", p("ca.key"), "-out", p("ca.pem")],
        ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
         "-keyout", p("server.key"), "-out", p("server.csr")],
        ["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-days", "2", "-extfile", p("ext.cnf"), "-out", p("server.pem")],
    ]
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.stderr.write("openssl failed: %s\n" % done.stderr.decode(errors="replace").strip())
            sys.exit(1)
    return p("ca.pem"), p("server.pem"), p("server.key")


def main():
    folder = sys.argv[1]
    args = sys.argv[2:]
    root = os.path.join(folder, "root")
    os.makedirs(root, exist_ok=True)
    print("ROOT=" + root, flush=True)
    if "--tls" in args:
        args.remove("--tls")
        ca, cert, key = make_certificates(folder)
        print("CA_FILE=" + ca, flush=True)
        args += ["--tls", cert, key]
    import kovra_emulator
    kovra_emulator.main(["--root", root] + args)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass

"""Times Python's XML-RPC codec (xmlrpc.client) for the XML-RPC rows of qk_bench: reads the reply
document at PATH, then runs MODE ("loads": read the document; "dumps": write the value read from
it as a reply again) COUNT times and prints each run's seconds, one a line. Only the codec call
is timed, not the interpreter's start or the file's reading. Dates and data are read into
Python's DateTime and Binary (its default): its datetime conversion takes no zone suffix."""
import sys
import time
import xmlrpc.client


def main():
    path, mode, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        document = f.read()
    params, _ = xmlrpc.client.loads(document)
    for _ in range(count):
        start = time.perf_counter()
        if mode == "loads":
            xmlrpc.client.loads(document)
        else:
            xmlrpc.client.dumps(params, methodresponse=True, encoding="utf-8")
        print(f"{time.perf_counter() - start:.9f}", flush=True)


if __name__ == "__main__":
    main()

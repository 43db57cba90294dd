"""A host program that reads a document through the Python client, driven over its standard streams by
the end-to-end benchmark (bench/host_read.cc is its C++ twin). For every line on standard input:

    host_read.py CLIENT_DIR BROKER FILE   reads the document once through the client
    host_read.py --decode FILE            decodes the document's base64 text once with binascii's
                                          strict decoder, the least any Python host must spend

and answers "<nanoseconds> <peak KiB above idle>" (VmHWM over the VmRSS it had before the first line).
"""
import base64
import binascii
import os
import sys
import time


def status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def serve(once) -> None:
    idle = status_kib("VmRSS")
    for _ in sys.stdin:
        start = time.monotonic_ns()
        once()  # what it returns is dropped at once, as a host would
        elapsed = time.monotonic_ns() - start
        print(elapsed, status_kib("VmHWM") - idle, flush=True)


def main(argv) -> int:
    if len(argv) == 2 and argv[0] == "--decode":
        with open(argv[1], "rb") as document:
            text = base64.b64encode(document.read())
        serve(lambda: binascii.a2b_base64(text, strict_mode=True))
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sys.path.insert(0, argv[0])
    import filebroker_client as fbc
    size = os.stat(argv[2]).st_size
    with fbc.Client(argv[1]) as client:
        handle = client.root(argv[2]).handle

        def read_once():
            if len(client.read(handle)) != size:
                raise RuntimeError("read a document of the wrong size")
        serve(read_once)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

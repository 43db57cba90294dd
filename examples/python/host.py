#!/usr/bin/env python3
"""What a host does with filebroker: open the folder the user chose, search it by name, read the files
found, and tell the user about each refusal in plain words.

    host.py FOLDER QUERY

The broker is /usr/bin/filebroker, or $FILEBROKER when set.
"""

import os
import sys

import filebroker_client as fbc

EXPLAIN = {
    fbc.BrokerError.UNAVAILABLE: "cannot be opened or read (missing, or no permission)",
    fbc.BrokerError.CHANGED: "changed while we were looking; try again",
    fbc.BrokerError.LIMIT: "too large to read",
    fbc.BrokerError.UNSUPPORTED: "a link, special file or hard-linked file: not served",
    fbc.BrokerError.INVALID: "not a usable path (it must be absolute)",
}


def main(folder_path: str, query: str) -> int:
    try:
        with fbc.Client(os.environ.get("FILEBROKER") or "/usr/bin/filebroker") as broker:
            folder = broker.root(folder_path)
            found = broker.search(folder.handle, query)
            for entry in found.entries:
                if entry.kind is fbc.Kind.DIRECTORY:
                    print(f"{entry.name}/")
                    continue
                try:
                    content = broker.read(entry.handle)
                except fbc.BrokerRefusal as refusal:  # this file only; the others are still served
                    print(f"{entry.name}: {EXPLAIN[refusal.code]}")
                    continue
                first_line = content.split(b"\n", 1)[0].decode("utf-8", "replace")
                print(f"{entry.name}: {len(content)} bytes: {first_line}")
            if found.truncated:
                print("(more matches than one search returns; narrow the query)")
    except fbc.BrokerRefusal as refusal:
        print(f"{folder_path}: {EXPLAIN[refusal.code]}", file=sys.stderr)
        return 1
    except fbc.Error as error:  # no broker, or it failed: the session is over
        print(f"filebroker: {error}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: host.py FOLDER QUERY", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))

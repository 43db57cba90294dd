"""Python client of filebroker, the read-only file broker. Standard library only.

Starts the broker as a child process (no shell; only its standard streams are inherited) and speaks its
JSON-lines protocol with typed calls::

    with Client("/usr/bin/filebroker") as broker:
        docs = broker.root("/srv/docs")
        for entry in broker.list(docs.handle).entries:
            print(entry.kind.value, entry.name)

A refusal from the broker raises BrokerRefusal with the broker's error code (a BrokerError); the session
goes on. A broker that cannot be started raises StartError; one that dies raises BrokerGone; one that
answers too slowly raises ReplyTimeout (and is killed, since a late reply would be taken as the answer
to the next request); one that sends a line that is not a reply raises ProtocolError (and is stopped).
After any of those the session is over and every later call raises BrokerGone. A Client is not
thread-safe.
"""

from __future__ import annotations

import base64
import binascii
import dataclasses
import enum
import json
import os
import selectors
import subprocess
import time
from typing import List, Optional

__version__ = "0.1.0"

__all__ = [
    "BrokerError", "Kind", "Entry", "Listing", "Client", "Error", "BrokerRefusal", "StartError",
    "BrokerGone", "ProtocolError", "ReplyTimeout", "describe",
]

# The "bytes" reply of the largest readable file (20 MiB) is the longest line a real broker sends;
# anything longer is refused before it can exhaust memory.
MAX_DOCUMENT_BYTES = 20 * 1024 * 1024
MAX_REPLY_BYTES = (MAX_DOCUMENT_BYTES + 2) // 3 * 4 + 64


class BrokerError(enum.Enum):
    """The broker's error codes, as sent on the wire."""
    INVALID = "invalid"
    UNAVAILABLE = "unavailable"
    CHANGED = "changed"
    LIMIT = "limit"
    UNSUPPORTED = "unsupported"


_DESCRIPTIONS = {
    BrokerError.INVALID: "the request was malformed or named nothing valid (an unknown handle, a bad path "
                         "or member name, or a member asked of a file)",
    BrokerError.UNAVAILABLE: "the object could not be examined, opened or read (missing, no permission, "
                             "not a directory, or no staging directory)",
    BrokerError.CHANGED: "the object is no longer the one that was opened (replaced, moved or modified "
                         "underneath)",
    BrokerError.LIMIT: "a fixed limit stands in the way (1024 open handles, a file over 20 MiB, or a "
                       "directory given to read)",
    BrokerError.UNSUPPORTED: "not a plain directory or regular file: a symbolic link, special file, "
                             "hard-linked file or a member on another device",
}


def describe(code: BrokerError) -> str:
    """The one-line meaning of an error code, for messages to people."""
    return _DESCRIPTIONS[code]


class Kind(enum.Enum):
    DIRECTORY = "directory"
    FILE = "file"


@dataclasses.dataclass(frozen=True)
class Entry:
    """One opened object: `name` is its bare name, never a path."""
    handle: int
    kind: Kind
    name: str


@dataclasses.dataclass(frozen=True)
class Listing:
    """The reply to list and search; `truncated` says a bound ended the walk early."""
    entries: List[Entry]
    truncated: bool


class Error(Exception):
    """Base of everything this module raises."""


class BrokerRefusal(Error):
    def __init__(self, code: BrokerError):
        super().__init__(f"the broker refused the request: {code.value}")
        self.code = code


class StartError(Error):
    """The broker could not be started."""


class BrokerGone(Error):
    """The broker exited, closed its output, or the session is over after an earlier failure."""


class ProtocolError(Error):
    """The broker sent a line that is not a reply of the protocol."""


class ReplyTimeout(Error):
    """No whole reply arrived in time; the broker was killed."""


class Client:
    """One broker process and its session.

    executable: path of the broker, run directly. staging: the directory probe() examines.
    reply_timeout: seconds to wait for one whole reply. exit_grace: seconds finish() waits for the broker
    to exit after closing its input, before killing it. discard_stderr: send the broker's standard error
    to /dev/null instead of sharing this process's.
    """

    def __init__(self, executable: str, staging: Optional[str] = None, *, reply_timeout: float = 15.0,
                 exit_grace: float = 2.0, discard_stderr: bool = False):
        self.reply_timeout = reply_timeout
        self.exit_grace = exit_grace
        self._gone_reason = ""
        self._pending = bytearray()
        args = [executable] + ([staging] if staging is not None else [])
        try:
            # A list and no shell: the path is executed as given. close_fds keeps every descriptor but
            # the three standard ones out of the broker.
            self._process: Optional[subprocess.Popen] = subprocess.Popen(
                args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL if discard_stderr else None,
                close_fds=True, bufsize=0, restore_signals=True)
        except OSError as error:
            raise StartError(f"cannot start the broker {executable}: {error.strerror}") from error
        os.set_blocking(self._process.stdin.fileno(), False)
        os.set_blocking(self._process.stdout.fileno(), False)
        self._exit_status: Optional[int] = None

    # Session -------------------------------------------------------------------------------------------

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info) -> None:
        self.finish()

    def __del__(self):
        try:
            self._stop(now=False)
        except Exception:  # pragma: no cover - interpreter shutdown
            pass

    @property
    def pid(self) -> int:
        """The broker's process id while it runs, -1 once it has been reaped."""
        return self._process.pid if self._process is not None else -1

    def finish(self) -> Optional[int]:
        """Closes the broker's input, waits up to exit_grace for it, kills it otherwise, reaps it.
        Returns its exit status, or None when a signal ended it. Later calls raise BrokerGone."""
        self._stop(now=False)
        return self._exit_status if self._exit_status is not None and self._exit_status >= 0 else None

    def _stop(self, now: bool) -> None:
        process = self._process
        if process is None:
            return
        self._process = None
        if not self._gone_reason:
            self._gone_reason = "the broker session was finished"
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            self._exit_status = process.wait(timeout=0 if now else self.exit_grace)
        except subprocess.TimeoutExpired:
            process.kill()
            self._exit_status = process.wait()
        process.stdout.close()

    def _gone(self, reason: str) -> "BrokerGone":
        self._stop(now=False)
        status = self._exit_status
        if status is not None:
            reason += f" (the broker {'exited with status ' + str(status) if status >= 0 else 'was killed by signal ' + str(-status)})"
        self._gone_reason = reason
        return BrokerGone(reason)

    def _protocol_error(self, what: str) -> "ProtocolError":
        self._stop(now=True)
        self._gone_reason = f"the broker broke the protocol: {what}"
        return ProtocolError(self._gone_reason)

    def _timed_out(self) -> "ReplyTimeout":
        self._stop(now=True)
        self._gone_reason = f"no reply from the broker within {self.reply_timeout} s; it was stopped"
        return ReplyTimeout(self._gone_reason)

    # Wire ----------------------------------------------------------------------------------------------

    def exchange(self, line: str) -> str:
        """Sends one raw request line (no line feed) and returns the raw reply line, uninterpreted."""
        if "\n" in line:
            raise ValueError("a request line holds no line feed")
        if self._process is None:
            raise BrokerGone(self._gone_reason)
        deadline = time.monotonic() + self.reply_timeout
        self._send(line.encode("utf-8", "surrogateescape") + b"\n", deadline)
        return self._receive(deadline)

    def _send(self, data: bytes, deadline: float) -> None:
        fd = self._process.stdin.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(fd, selectors.EVENT_WRITE)
            view = memoryview(data)
            while view:
                try:
                    written = os.write(fd, view)
                    view = view[written:]
                    continue
                except BlockingIOError:
                    pass
                except BrokenPipeError:
                    raise self._gone("the broker closed its input") from None
                except InterruptedError:
                    continue
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise self._timed_out()

    def _receive(self, deadline: float) -> str:
        fd = self._process.stdout.fileno()
        with selectors.DefaultSelector() as selector:
            selector.register(fd, selectors.EVENT_READ)
            scanned = 0
            while True:
                end = self._pending.find(b"\n", scanned)
                if end >= 0:
                    line = bytes(self._pending[:end])
                    del self._pending[:end + 1]
                    try:
                        return line.decode("utf-8")
                    except UnicodeDecodeError:
                        raise self._protocol_error("a reply that is not UTF-8") from None
                scanned = len(self._pending)
                if scanned > MAX_REPLY_BYTES:
                    raise self._protocol_error("a reply line longer than any reply can be")
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise self._timed_out()
                try:
                    chunk = os.read(fd, 1 << 16)
                except (BlockingIOError, InterruptedError):
                    continue
                if not chunk:
                    raise self._gone("the broker closed its output")
                self._pending += chunk

    def _call(self, request: dict) -> dict:
        line = self.exchange(json.dumps(request, separators=(",", ":")))
        try:
            reply = json.loads(line)
        except ValueError:
            raise self._protocol_error("a reply that is not JSON") from None
        if not isinstance(reply, dict):
            raise self._protocol_error("a reply that is not a JSON object")
        if "error" in reply:
            try:
                code = BrokerError(reply["error"])
            except (ValueError, TypeError):
                raise self._protocol_error("an unknown error code") from None
            raise BrokerRefusal(code)
        return reply

    def _entry(self, value) -> Entry:
        if not isinstance(value, dict):
            raise self._protocol_error("an entry that is not an object")
        handle, kind, name = value.get("handle"), value.get("kind"), value.get("name")
        # bool is an int in Python; the wire's handle never is one.
        if type(handle) is not int or handle < 1 or not isinstance(name, str):
            raise self._protocol_error("an entry without a handle, kind and name")
        try:
            return Entry(handle, Kind(kind), name)
        except ValueError:
            raise self._protocol_error("an entry of an unknown kind") from None

    def _entry_reply(self, request: dict) -> Entry:
        reply = self._call(request)
        if "entry" not in reply:
            raise self._protocol_error('a reply without "entry"')
        return self._entry(reply["entry"])

    def _listing_reply(self, request: dict) -> Listing:
        reply = self._call(request)
        entries, truncated = reply.get("entries"), reply.get("truncated")
        if not isinstance(entries, list) or not isinstance(truncated, bool):
            raise self._protocol_error('a listing without "entries" and "truncated"')
        return Listing([self._entry(entry) for entry in entries], truncated)

    # Typed calls ---------------------------------------------------------------------------------------

    def probe(self) -> bool:
        """Whether the staging directory is private to the broker's user."""
        ready = self._call({"type": "probe"}).get("ready")
        if not isinstance(ready, bool):
            raise self._protocol_error('a probe reply without "ready"')
        return ready

    def root(self, path: str) -> Entry:
        """Opens an absolute path (no symbolic link in any component) for reading."""
        return self._entry_reply({"type": "root", "access": "read", "path": path})

    def child(self, directory: int, name: str) -> Entry:
        """Opens one member of a directory."""
        return self._entry_reply({"type": "child", "handle": directory, "name": name})

    def list(self, directory: int) -> Listing:
        """The members of a directory, each opened under a new handle."""
        return self._listing_reply({"type": "list", "handle": directory})

    def search(self, directory: int, query: str) -> Listing:
        """Members of the tree below a directory whose names contain `query`, ignoring case."""
        return self._listing_reply({"type": "search", "handle": directory, "query": query})

    def read(self, file: int) -> bytes:
        """The whole content of a file (at most 20 MiB)."""
        encoded = self._call({"type": "read", "handle": file}).get("bytes")
        if not isinstance(encoded, str):
            raise self._protocol_error('a read reply without "bytes"')
        try:
            return base64.b64decode(encoded, validate=True)
        except (binascii.Error, ValueError):
            raise self._protocol_error('a read reply whose "bytes" is not base64') from None

    def close(self, handle: int) -> None:
        """Forgets a handle."""
        if self._call({"type": "close", "handle": handle}) != {}:
            raise self._protocol_error("a close reply that is not {}")

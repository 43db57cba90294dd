"""The Python client against the real broker (FILEBROKER names it) and against stand-ins that misbehave."""

import os
import signal
import stat
import sys
import tempfile
import time
import unittest

# FILEBROKER_TEST_INSTALLED=1 tests the module as installed (pip, the .deb) instead of the source tree's.
if not os.environ.get("FILEBROKER_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "python"))

import filebroker_client as fbc  # noqa: E402

BROKER = os.environ.get("FILEBROKER", "")
MAX_DOCUMENT_BYTES = 20 * 1024 * 1024


def reaped(pid: int) -> bool:
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return True
    return False


@unittest.skipUnless(BROKER, "set FILEBROKER to the broker executable")
class ClientTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="filebroker-py-")
        self.tree = self._dir.name
        os.chmod(self.tree, 0o755)

    def tearDown(self):
        self._dir.cleanup()

    def path(self, relative: str) -> str:
        return os.path.join(self.tree, relative)

    def make_file(self, relative: str, content: bytes = b"", mode: int = 0o644) -> str:
        p = self.path(relative)
        with open(p, "wb") as f:
            f.write(content)
        os.chmod(p, mode)
        return p

    def fake_broker(self, reply: str) -> str:
        """An executable that answers every line with `reply`."""
        return self.make_file("fake", ("#!/bin/sh\nwhile read -r line; do printf '%s\\n' '" + reply +
                                       "'; done\n").encode(), 0o755)

    def test_every_request_typed(self):
        os.makedirs(self.path("docs/sub"))
        self.make_file("docs/Report.txt", b"quarterly")
        self.make_file("docs/sub/report-old.txt", b"old")
        self.make_file("docs/empty")
        every_byte = bytes(range(256))
        self.make_file("docs/binary", every_byte)
        with fbc.Client(BROKER) as broker:
            docs = broker.root(self.path("docs"))
            self.assertEqual(docs, fbc.Entry(1, fbc.Kind.DIRECTORY, "docs"))
            listing = broker.list(docs.handle)
            self.assertFalse(listing.truncated)
            self.assertEqual(sorted((e.name, e.kind) for e in listing.entries),
                             [("Report.txt", fbc.Kind.FILE), ("binary", fbc.Kind.FILE),
                              ("empty", fbc.Kind.FILE), ("sub", fbc.Kind.DIRECTORY)])
            found = broker.search(docs.handle, "REPORT")
            self.assertEqual(sorted(e.name for e in found.entries), ["Report.txt", "report-old.txt"])
            binary = broker.child(docs.handle, "binary")
            self.assertEqual(broker.read(binary.handle), every_byte)
            self.assertEqual(broker.read(broker.child(docs.handle, "empty").handle), b"")
            broker.close(binary.handle)
            with self.assertRaises(fbc.BrokerRefusal) as refused:
                broker.read(binary.handle)
            self.assertEqual(refused.exception.code, fbc.BrokerError.INVALID)
            self.assertEqual(broker.finish(), 0)
            with self.assertRaises(fbc.BrokerGone):
                broker.list(docs.handle)

    def test_probe(self):
        private = self.path("private")
        open_dir = self.path("open")
        os.mkdir(private, 0o700)
        os.mkdir(open_dir, 0o755)
        with fbc.Client(BROKER, private) as broker:
            self.assertTrue(broker.probe())
        with fbc.Client(BROKER, open_dir) as broker:
            self.assertFalse(broker.probe())
        with fbc.Client(BROKER) as broker, self.assertRaises(fbc.BrokerRefusal) as refused:
            broker.probe()
        self.assertEqual(refused.exception.code, fbc.BrokerError.UNAVAILABLE)

    def test_every_refusal_carries_the_brokers_code(self):
        os.mkdir(self.path("dir"))
        self.make_file("dir/file", b"x")
        self.make_file("dir/moving", b"before")
        big = self.make_file("dir/big")
        os.truncate(big, MAX_DOCUMENT_BYTES + 1)
        os.symlink("file", self.path("dir/link"))
        os.mkfifo(self.path("dir/fifo"))
        self.make_file("dir/shared", b"y")
        os.link(self.path("dir/shared"), self.path("dir/shared2"))
        E = fbc.BrokerError
        with fbc.Client(BROKER) as broker:
            d = broker.root(self.path("dir")).handle
            f = broker.child(d, "file").handle
            moving = broker.child(d, "moving").handle
            self.make_file("dir/moving", b"after, and longer")
            cases = [
                ("relative root path", lambda: broker.root("dir"), E.INVALID),
                ("member named ..", lambda: broker.child(d, ".."), E.INVALID),
                ("empty query", lambda: broker.search(d, ""), E.INVALID),
                ("unknown handle", lambda: broker.read(9999), E.INVALID),
                ("missing root", lambda: broker.root(self.path("nothing")), E.UNAVAILABLE),
                ("list of a file", lambda: broker.list(f), E.UNAVAILABLE),
                ("file changed since opened", lambda: broker.read(moving), E.CHANGED),
                ("read of a directory", lambda: broker.read(d), E.LIMIT),
                ("file over 20 MiB", lambda: broker.read(broker.child(d, "big").handle), E.LIMIT),
                ("symbolic link", lambda: broker.child(d, "link"), E.UNSUPPORTED),
                ("fifo", lambda: broker.child(d, "fifo"), E.UNSUPPORTED),
                ("hard-linked file", lambda: broker.child(d, "shared"), E.UNSUPPORTED),
            ]
            for what, call, expected in cases:
                with self.subTest(what), self.assertRaises(fbc.BrokerRefusal) as refused:
                    call()
                self.assertEqual(refused.exception.code, expected, what)
            self.assertEqual(broker.read(f), b"x")  # a refusal leaves the session usable

    def test_killed_broker_is_gone(self):
        with fbc.Client(BROKER) as broker:
            d = broker.root(self.tree).handle
            pid = broker.pid
            os.kill(pid, signal.SIGKILL)
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)  # dead, not yet reaped
            with self.assertRaises(fbc.BrokerGone) as gone:
                broker.list(d)
            self.assertIn("signal 9", str(gone.exception))
            self.assertEqual(broker.pid, -1)
            self.assertTrue(reaped(pid))
            with self.assertRaises(fbc.BrokerGone):
                broker.probe()

    def test_silent_broker_times_out(self):
        # "sleep 600" reads nothing and answers nothing.
        broker = fbc.Client("/bin/sleep", "600", reply_timeout=0.2, exit_grace=0.1)
        pid = broker.pid
        started = time.monotonic()
        with self.assertRaises(fbc.ReplyTimeout):
            broker.root("/")
        self.assertLess(time.monotonic() - started, 10)
        self.assertTrue(reaped(pid))
        with self.assertRaises(fbc.BrokerGone):
            broker.root("/")

    def test_finish_kills_a_broker_that_will_not_exit(self):
        broker = fbc.Client("/bin/sleep", "600", exit_grace=0.1)
        pid = broker.pid
        self.assertIsNone(broker.finish())
        self.assertTrue(reaped(pid))

    def test_malformed_replies_are_protocol_errors(self):
        cases = [
            ("not json", lambda c: c.probe()),
            ("[]", lambda c: c.probe()),
            ('{"ready":1}', lambda c: c.probe()),
            ('{"error":"bogus"}', lambda c: c.probe()),
            ('{"entry":{"handle":"1","kind":"file","name":"a"}}', lambda c: c.root("/")),
            ('{"entry":{"handle":true,"kind":"file","name":"a"}}', lambda c: c.root("/")),
            ('{"entry":{"handle":1,"kind":"link","name":"a"}}', lambda c: c.child(1, "a")),
            ('{"entries":[],"truncated":"no"}', lambda c: c.list(1)),
            ('{"bytes":"!!!!"}', lambda c: c.read(1)),
            ('{"handle":1}', lambda c: c.close(1)),
        ]
        for reply, call in cases:
            with self.subTest(reply), fbc.Client(self.fake_broker(reply)) as broker:
                with self.assertRaises(fbc.ProtocolError):
                    call(broker)
                with self.assertRaises(fbc.BrokerGone):
                    broker.probe()

    def test_missing_executable_is_a_start_error(self):
        with self.assertRaises(fbc.StartError):
            fbc.Client("/nonexistent/filebroker")

    def test_broker_inherits_only_its_standard_streams(self):
        leaky = os.open("/dev/null", os.O_RDONLY)
        os.set_inheritable(leaky, True)
        try:
            with fbc.Client(BROKER, discard_stderr=True) as broker:
                broker.exchange('{"type":"probe"}')  # the broker has exec'd once it answers
                fds = sorted(int(n) for n in os.listdir(f"/proc/{broker.pid}/fd"))
                self.assertEqual(fds, [0, 1, 2])
                self.assertEqual(os.readlink(f"/proc/{broker.pid}/fd/2"), "/dev/null")
        finally:
            os.close(leaky)


if __name__ == "__main__":
    unittest.main()

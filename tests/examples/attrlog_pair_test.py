"""The two-process example run as a user runs it: both halves over each transport replicate
every change, once and in order, and end holding equal values; a peer killed midway, a half
left alone and a bad argument each end with a reason and their exit status.

Usage: attrlog_pair_test.py PATH-OF-attrlog_pair [unittest arguments]
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

EXAMPLE = None
LINE = re.compile(r"^(publisher|mirror)\[(\d+)\]: (.*)$")
HANG = 60  # seconds: only a hung process ever gets near this


def start(*args, stdout=subprocess.PIPE):
    return subprocess.Popen(
        [EXAMPLE, *args], stdout=stdout, stderr=subprocess.PIPE, text=True
    )


def run(*args):
    return subprocess.run([EXAMPLE, *args], capture_output=True, text=True, timeout=HANG)


class Halves:
    """The printed lines of a run, by role: every line names its role and process id."""

    def __init__(self, test, *outputs):
        self.pid = {}
        self.said = {"publisher": [], "mirror": []}
        for output in outputs:
            for line in output.splitlines():
                m = LINE.match(line)
                test.assertIsNotNone(m, f"a line without its process: {line!r}")
                role, pid, text = m.groups()
                test.assertEqual(self.pid.setdefault(role, pid), pid, line)
                self.said[role].append(text)

    def starting(self, role, word):
        return [t[len(word) + 1 :] for t in self.said[role] if t.startswith(word + " ")]


class CleanRun(unittest.TestCase):
    def check(self, rc, *outputs, mirror_rc=None, stderr=""):
        self.assertEqual(rc, 0, stderr)
        if mirror_rc is not None:
            self.assertEqual(mirror_rc, 0, stderr)
        self.assertEqual(stderr, "")
        h = Halves(self, *outputs)
        self.assertEqual(set(h.pid), {"publisher", "mirror"})
        self.assertNotEqual(h.pid["publisher"], h.pid["mirror"])
        # What each reactor heard from the other process is what was changed there.
        made, heard = h.starting("publisher", "changed"), h.starting("mirror", "heard")
        self.assertEqual(heard, made)
        self.assertEqual(h.starting("publisher", "heard"), h.starting("mirror", "changed"))
        for change in [
            "numVrfs = 12",
            "aradLpmBankPercentFree[3] = 97",
            "aradLpmBankPercentFree[1] deleted",
            "inUseArpBanks[2] = false",
            "lemV4RouteStats = lemV4",
            "lemV4RouteStats.hostCount = 9",
            "lemV4RouteStats.routeCount[27] = 300",
            "statusResponseId = 3",
        ]:
            self.assertIn(change, heard)
        self.assertEqual(heard.count("lemV4RouteStats = lemV4"), 1)
        self.assertIn("link down: peer closed", h.said["mirror"])
        # Both end holding the same values, entries of both collections and the child's too.
        final = h.starting("mirror", "final")
        self.assertEqual(final, h.starting("publisher", "final"))
        for value in [
            "status numVrfs = 12",
            "status aradLpmBankPercentFree[2] = 98",
            "status inUseArpBanks[3] = true",
            "status lemV4RouteStats = lemV4",
            "status lemV4RouteStats.hostCount = 9",
            "status lemV4RouteStats.routeCount[25] = 100",
            "request statusRequestId = 0",
        ]:
            self.assertIn(value, final)
        self.assertNotIn("status aradLpmBankPercentFree[1] = 99", final)
        return h

    def test_forked(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "pair.sock")
            for name, args in [
                ("socket pair", []),
                ("unix", ["--unix", path]),
                ("tcp", ["--tcp", "0"]),
            ]:
                with self.subTest(name):
                    r = run(*args)
                    h = self.check(r.returncode, r.stdout, stderr=r.stderr)
                    self.assertFalse(os.path.exists(path))
                    if args:
                        self.assertTrue(h.said["publisher"][0].startswith("listening on "))

    def test_two_commands(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "pair.sock")
            for name, args in [("unix", ["--unix", path]), ("tcp", ["--tcp", "0"])]:
                with self.subTest(name):
                    publisher = start("publisher", *args)
                    listening = publisher.stdout.readline()
                    if name == "tcp":
                        args = ["--tcp", re.search(r"TCP port (\d+)$", listening).group(1)]
                    mirror = run("mirror", *args)
                    out, err = publisher.communicate(timeout=HANG)
                    self.check(
                        publisher.returncode,
                        listening + out,
                        mirror.stdout,
                        mirror_rc=mirror.returncode,
                        stderr=err + mirror.stderr,
                    )
                    self.assertFalse(os.path.exists(path))


class Failures(unittest.TestCase):
    def one_line_reason(self, stderr, role, pid, words):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertRegex(lines[0], rf"^{role}\[{pid}\]: .*{words}.*: peer (closed|gone)")

    def test_a_killed_peer(self):
        for victim in ["publisher", "mirror"]:
            with self.subTest(victim), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "pair.sock")
                publisher = start("publisher", "--unix", path, stdout=subprocess.DEVNULL)
                mirror = start("mirror", "--unix", path, "--rounds", "0", "--interval", "5")
                # Two rounds answered, and the mirror keeps asking: neither half is done.
                for line in mirror.stdout:
                    if line.endswith("heard statusResponseId = 2\n"):
                        break
                killed, survivor = (
                    (publisher, mirror) if victim == "publisher" else (mirror, publisher)
                )
                killed.kill()
                _, err = survivor.communicate(timeout=HANG)
                killed.communicate(timeout=HANG)
                self.assertEqual(survivor.returncode, 1)
                role = "mirror" if victim == "publisher" else "publisher"
                self.one_line_reason(err, role, survivor.pid, "went away before")

    def test_a_lone_half(self):
        with tempfile.TemporaryDirectory() as d, socket.socket() as closed:
            path = os.path.join(d, "lone.sock")
            closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
            port = str(closed.getsockname()[1])
            for name, args, reason in [
                ("publisher, unix", ["publisher", "--unix", path], "no mirror connected within"),
                ("publisher, tcp", ["publisher", "--tcp", "0"], "no mirror connected within"),
                ("mirror, unix", ["mirror", "--unix", path], f"no publisher at {re.escape(path)}"),
                ("mirror, tcp", ["mirror", "--tcp", port], f"no publisher at TCP port {port}"),
                ("publisher, no folder", ["publisher", "--unix", f"{d}/no/x"], "stops: .*listen"),
            ]:
                with self.subTest(name):
                    r = run(*args, "--timeout", "0.2")
                    self.assertEqual(r.returncode, 1)
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertRegex(lines[0], rf"^{args[0]}\[\d+\]: {reason}")
                    self.assertFalse(os.path.exists(path), "the socket file is removed")

    def test_a_publisher_stopped_while_it_waits_removes_its_socket_file(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "stopped.sock")
            publisher = start("publisher", "--unix", path)
            self.assertTrue(publisher.stdout.readline().endswith(f"listening on {path}\n"))
            self.assertTrue(os.path.exists(path))
            publisher.send_signal(signal.SIGTERM)
            publisher.communicate(timeout=HANG)
            self.assertEqual(publisher.returncode, -signal.SIGTERM)
            self.assertFalse(os.path.exists(path))

    def test_arguments(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "never.sock")
            for args in [
                ["--bogus"],
                ["publisher"],
                ["mirror", "publisher", "--unix", path],
                ["--unix"],
                ["--unix", ""],
                ["--unix", path, "--tcp", "1"],
                ["--tcp", "http"],
                ["--tcp", "65536"],
                ["mirror", "--tcp", "0"],
                ["publisher", "--unix", path, "--rounds", "2"],
                ["--rounds", "-1"],
                ["--interval", "soon"],
                ["--timeout", "0"],
                ["--unix", path, "extra"],
            ]:
                with self.subTest(args):
                    r = run(*args)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stdout, "")
                    self.assertIn("usage: attrlog_pair", r.stderr)
                    self.assertFalse(os.path.exists(path))
            for args in [["--help"], ["-h"], ["publisher", "--unix", path, "--help"]]:
                with self.subTest(args):
                    r = run(*args)
                    self.assertEqual(r.returncode, 0)
                    self.assertTrue(r.stdout.startswith("usage: attrlog_pair"))
                    self.assertEqual(r.stderr, "")
                    self.assertFalse(os.path.exists(path), "--help starts nothing")


if __name__ == "__main__":
    EXAMPLE = sys.argv.pop(1)
    unittest.main()

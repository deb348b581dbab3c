"""The virtual switch fixture: frames on its pseudo-terminal and faults."""

import os
import select
import subprocess
import time
import unittest

from tests.helpers import TOOL_DIR

PROGRAM = os.path.join(TOOL_DIR, "virtual_fixture.py")


class Fixture:
    def __init__(self, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", PROGRAM, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while self.proc.stdout.readline().strip() != "ok " + line:
            pass

    def ask(self, frame_hex, wait_s=0.6):
        os.write(self.fd, bytes.fromhex(frame_hex))
        chunks = []
        deadline = time.monotonic() + wait_s
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                chunks.append(os.read(self.fd, 256).hex())
        return chunks

    def close(self):
        os.close(self.fd)
        self.proc.stdin.close()
        self.proc.wait(5)


class VirtualFixtureTest(unittest.TestCase):
    def fixture(self, *args):
        f = Fixture(*args)
        self.addCleanup(f.close)
        return f

    def test_connect_and_query(self):
        f = self.fixture()
        self.assertEqual(f.ask("a50105004155"), ["a5010601016f55"])
        self.assertEqual(f.ask("a501030102a655"), ["a501040100be55"])
        self.assertEqual(len(f.ask("a50105004155")), 1)

    def test_faults(self):
        f = self.fixture("--fault", "refuse")
        reply = bytes.fromhex(f.ask("a501030101af55")[0])
        self.assertEqual(reply[:5], bytes.fromhex("a501040101"))  # status 1: refused
        f.control("fault length")
        reply = bytes.fromhex(f.ask("a50105004155")[0])
        self.assertEqual((reply[2], reply[3], len(reply)), (0x06, 3, 9))
        f.control("fault none")
        f.control("iface 2")
        self.assertEqual(f.ask("a50105004155"), ["a5010601026655"])

    def test_silent_and_split(self):
        f = self.fixture("--fault", "silent")
        self.assertEqual(f.ask("a501030101af55"), [])
        f.control("fault split")
        self.assertEqual(f.ask("a501030101af55"), ["a50104", "0100be55"])


if __name__ == "__main__":
    unittest.main()

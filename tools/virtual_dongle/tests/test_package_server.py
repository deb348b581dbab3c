"""The package server over real TLS on loopback, driven by a client written
from the protocol: queries, commands, chunked files with size and MD5 checks,
sequence numbers, and the busy / silent / drop / header faults."""

import hashlib
import json
import os
import socket
import ssl
import struct
import unittest

from tests.helpers import make_device
from tests.package_client import CONTENT, END, FILE, START, PackageClient, file_body, recv_exact, size_md5
from vdongle.control import Controller
from vdongle.package_server import PackageServer
from vdongle.tls_cert import make_server_cert

ADDRESS = "127.0.0.1"
MIB = 1 << 20


class PackageServerTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)
        cert, key = make_server_cert(ADDRESS, self.device.data_dir)
        self.server = PackageServer(self.device, ADDRESS, 0, cert, key)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.control = Controller(self.device, package=self.server)
        self.client = self.connect()

    def connect(self):
        c = PackageClient(ADDRESS, self.server.port)
        self.addCleanup(c.close)
        return c

    def set(self, line):
        answer = self.control.handle(line)
        self.assertTrue(answer.startswith("OK"), answer)

    def send_file(self, client, content: bytes, remote: str, start_json=True, end=None, chunk=MIB):
        md5 = hashlib.md5(content).hexdigest()
        r = client.request(FILE, file_body(START, remote, size_md5(len(content), md5) if start_json else b""))
        if r.code:
            return r
        off = 0
        while True:
            piece = content[off:off + chunk]
            r = client.request(FILE, file_body(CONTENT, remote, piece))
            if r.code:
                return r
            off += len(piece)
            if len(piece) < chunk:
                break
        return client.request(FILE, file_body(END, remote, end or size_md5(len(content), md5)))

    def test_queries_and_sequence_numbers(self):
        mac = self.client.query("macAddr")
        build = self.client.query("buildInfo")
        unknown = self.client.query("serial")
        self.assertEqual((mac.code, mac.payload), (0, self.device.info["mac"].encode()))
        self.assertEqual(json.loads(build.payload),
                         {"new_version": "2.8.31", "new_date": "20260211", "new_time": "031245"})
        self.assertEqual(unknown.code, 3105)
        # The server numbers its own packages; each answer names the request it answers.
        self.assertEqual([(r.sequence, r.request_sequence) for r in (mac, build, unknown)], [(0, 0), (1, 1), (2, 2)])
        self.client.sequence = 41
        self.assertEqual((self.client.query("macAddr").request_sequence), 41)

    def test_commands(self):
        ok = self.client.command("echo 'start update' && echo hi > /tmp/pkg.txt")
        bad = self.client.command("cat /no/such")
        self.assertEqual((ok.code, ok.payload), (0, b"start update\n"))
        self.assertEqual(bad.code, 3100)
        self.assertIn(b"No such file", bad.payload)
        self.assertEqual(self.device.rootfs.read("/tmp/pkg.txt"), b"hi\n")
        with open(self.device.command_log_path, encoding="utf-8") as f:
            cmds = [e["cmd"] for e in map(json.loads, f) if e.get("source") == "package"]
        self.assertEqual(cmds, ["echo 'start update' && echo hi > /tmp/pkg.txt", "cat /no/such"])

    def test_files(self):
        big = os.urandom(3 * MIB)  # three full chunks and an empty one
        self.assertEqual(self.send_file(self.client, big, "/tmp/app.bin").code, 0)
        self.assertEqual(self.device.rootfs.read("/tmp/app.bin"), big)
        small = b"ctrl_interface=/var/run/wpa_supplicant\n"
        self.assertEqual(self.send_file(self.client, small, "/data/wifi/wpa_supplicant.conf", start_json=False).code, 0)
        self.assertEqual(self.device.rootfs.read("/data/wifi/wpa_supplicant.conf"), small)
        # The same content again is refused as "same file" at the start.
        self.assertEqual(self.send_file(self.client, big, "/tmp/app.bin").code, 3106)
        with open(os.path.join(self.device.data_dir, "package.log"), encoding="utf-8") as f:
            log = [json.loads(line) for line in f]
        ops = [e["op"] for e in log if e["kind"] == "file" and e["name"] == "/tmp/app.bin"]
        self.assertEqual(ops, ["start", "content", "content", "content", "content", "end", "start"])

    def test_file_checks(self):
        content = os.urandom(1000)
        cases = (
            ("md5 mismatch", size_md5(len(content), "0" * 32), "/tmp/a.bin", 3101),
            ("size mismatch", size_md5(len(content) + 1, hashlib.md5(content).hexdigest()), "/tmp/b.bin", 3101),
            # Compared as sent, as on a real dongle: the right digest in upper case fails.
            ("upper-case md5", size_md5(len(content), hashlib.md5(content).hexdigest().upper()), "/tmp/u.bin", 3101),
            ("no folder", None, "/no/such/dir/c.bin", 3102),
        )
        for label, end, remote, code in cases:
            with self.subTest(label):
                self.assertEqual(self.send_file(self.client, content, remote, start_json=False, end=end).code, code)
                self.assertFalse(self.device.rootfs.exists(remote))
        self.assertEqual(self.client.request(FILE, b"\0\0\0\1\0\0\0\x50short").code, 3104)
        # An upper-case digest at the start fails the end, and never matches a stored file.
        big = os.urandom(3 * MIB)
        upper = size_md5(len(big), hashlib.md5(big).hexdigest().upper())
        r = self.client.request(FILE, file_body(START, "/tmp/s.bin", upper))
        self.assertEqual(r.code, 0)
        for off in range(0, len(big) + 1, MIB):
            self.assertEqual(self.client.request(FILE, file_body(CONTENT, "/tmp/s.bin", big[off:off + MIB])).code, 0)
        self.assertEqual(self.client.request(FILE, file_body(END, "/tmp/s.bin", size_md5(len(big), None))).code,
                         3101)
        self.assertFalse(self.device.rootfs.exists("/tmp/s.bin"))
        self.assertEqual(self.send_file(self.client, big, "/tmp/s.bin").code, 0)
        self.assertEqual(self.client.request(FILE, file_body(START, "/tmp/s.bin", upper)).code, 0,
                         "not the same file")

    def test_busy_faults(self):
        cases = (("2200 2 250", 2200, b"\0\0\0\xfa"), ("2201 1 hex:0102", 2201, b"\1\2"))
        for spec, code, payload in cases:
            with self.subTest(spec):
                self.set("pkg busy " + spec)
                before = self.device.faults.snapshot().pkg_busy_count
                answers = [self.client.command("echo x >> /tmp/busy.txt") for _ in range(before + 1)]
                self.assertEqual([(a.code, a.payload) for a in answers[:-1]], [(code, payload)] * before)
                self.assertEqual(answers[-1].code, 0)
        # 2200 packages are not taken (1 of 3 ran), 2201 ones are (2 of 2).
        self.assertEqual(self.device.rootfs.read("/tmp/busy.txt"), b"x\n" * 3)

    def test_silent_drop_and_same_file_faults(self):
        self.set("pkg same-file /tmp/skip.bin")
        self.assertEqual(self.client.request(FILE, file_body(START, "/tmp/skip.bin")).code, 3106)
        self.set("pkg drop-after 1")
        self.assertEqual(self.client.query("macAddr").code, 0)
        self.client.send(0, b'{"field":"macAddr"}')
        with self.assertRaises((ConnectionError, ssl.SSLError, OSError)):
            self.client.read()
        # One-shot: the next connection works; then it falls silent after one package.
        client = self.connect()
        self.set("pkg silent-after 1")
        self.assertEqual(client.query("macAddr").code, 0)
        client.sock.settimeout(0.5)
        client.send(0, b'{"field":"macAddr"}')
        with self.assertRaises(socket.timeout):
            client.read()

    def test_injected_frames_go_ahead_of_the_next_answer(self):
        self.set("pkg inject 7 0102")
        self.set("pkg inject 0")
        self.assertIn("pkg_inject=2", self.control.handle("status"))
        seq = self.client.send(0, b'{"field":"macAddr"}')
        frames = []
        for _ in range(3):
            sequence, ptype, _, length = struct.unpack(">IIII", recv_exact(self.client.sock, 16))
            frames.append((sequence, ptype, recv_exact(self.client.sock, length)))
        # Numbered like every package of the server, in the order they were queued, once.
        self.assertEqual(frames[:2], [(0, 7, b"\1\2"), (1, 0, b"")])
        self.assertEqual((frames[2][0], frames[2][1]), (2, 1))
        self.assertEqual(struct.unpack_from(">Ii", frames[2][2]), (seq, 0))
        self.assertEqual(self.client.query("macAddr").sequence, 3)
        self.set("pkg inject 1 000003e7")
        self.set("pkg inject off")
        self.assertEqual(self.client.query("macAddr").sequence, 4)

    def test_huge_header_and_no_tls(self):
        self.set("pkg huge-header")
        seq = self.client.send(0, b'{"field":"macAddr"}')
        sequence, ptype, _, length = struct.unpack(">IIII", recv_exact(self.client.sock, 16))
        self.assertEqual((ptype, length), (1, 0x7FFFFFFF))
        self.assertEqual(struct.unpack(">Ii", recv_exact(self.client.sock, 8)), (seq, 0))
        self.set("pkg tls off")
        raw = socket.create_connection((ADDRESS, self.server.port), timeout=10)
        self.addCleanup(raw.close)
        ctx = ssl.create_default_context()
        raw.settimeout(0.5)
        with self.assertRaises((socket.timeout, ssl.SSLError)):
            ctx.wrap_socket(raw, server_hostname=ADDRESS)


if __name__ == "__main__":
    unittest.main()

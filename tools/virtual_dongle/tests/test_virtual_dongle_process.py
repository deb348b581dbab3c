"""The whole virtual dongle as a process: real broker, real FTP server,
driven the way the program drives a dongle."""

import ftplib
import io
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

from tests.helpers import TOOL_DIR
from tests.hid_host import GET_INFO, HidHost
from tests.package_client import PackageClient
from vdongle import codec
from vdongle.device import REMOTE_FILES

ADDRESS = "127.0.0.37"
PROGRAM = os.path.join(TOOL_DIR, "virtual_dongle.py")
CMD_TOPIC = "/org/tarn_bus/cmd_executor"


class DongleProcess:
    def __init__(self, *extra):
        self.tmp = tempfile.TemporaryDirectory(prefix="vdongle-proc-")
        self.data_dir = self.tmp.name
        self.proc = subprocess.Popen(
            [sys.executable if sys.executable.startswith("/usr/bin/") else "/usr/bin/python3", PROGRAM,
             "--address", ADDRESS, "--mqtt-port", "0", "--ftp-port", "0", "--data-dir", self.data_dir, *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stderr = []
        self.stderr_reader = threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True)
        self.stderr_reader.start()
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.proc.stdout.readline()), daemon=True).start()
        try:
            ready = lines.get(timeout=60)
        except queue.Empty:
            ready = ""
        if not ready.startswith("READY "):
            self.stop()
            raise RuntimeError("virtual dongle did not start: " + "".join(self.stderr[-20:]))
        self.ready = ready.strip()
        self.fields = dict(kv.split("=", 1) for kv in ready.split()[1:])
        port = lambda key: int(self.fields[key].rsplit(":", 1)[1]) if key in self.fields else None  # noqa: E731
        self.mqtt_port = port("mqtt")
        self.ftp_port = port("ftp")
        self.package_port = port("package")

    def control(self, line: str) -> str:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(os.path.join(self.data_dir, "control.sock"))
            s.sendall(line.encode() + b"\n")
            return s.makefile().readline().strip()

    def rootfs_bytes(self, path: str) -> bytes:
        with open(os.path.join(self.data_dir, "rootfs", path.lstrip("/")), "rb") as f:
            return f.read()

    def stop(self) -> int:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr_reader.join(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()
        return self.proc.returncode


class Client:
    """The program's side of the command channel, written independently."""

    def __init__(self, port, password="lumenhollowcrest"):
        self.replies = queue.Queue()
        self.connected = queue.Queue()
        self.c = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
        self.c.username_pw_set("root", password)
        self.c.on_connect = lambda c, u, f, rc, p=None: self.connected.put(rc)
        self.c.on_message = lambda c, u, m: self.replies.put((m.topic, m.payload))
        self.c.connect(ADDRESS, port, keepalive=3, clean_start=True)
        self.c.loop_start()
        self.rc = self.connected.get(timeout=30)
        self.n = 0

    def cmd(self, cmd, wait_s=10.0):
        """Returns the raw reply payload, or None when none came within wait_s."""
        self.n += 1
        topic = f"org/tarnbus/cmd_executor_t{self.n:04d}"
        _, mid = self.c.subscribe(topic, qos=2)
        time.sleep(0.2)  # the broker handles our SUBSCRIBE before our PUBLISH anyway
        request = json.dumps({"backTopic": topic, "cmd": cmd}, separators=(",", ":"), ensure_ascii=False)
        self.c.publish(CMD_TOPIC, codec.encrypt_text(request), qos=2)
        try:
            while True:
                got_topic, payload = self.replies.get(timeout=wait_s)
                if got_topic == topic:
                    return payload
        except queue.Empty:
            return None
        finally:
            self.c.unsubscribe(topic)

    def text(self, cmd, wait_s=10.0):
        payload = self.cmd(cmd, wait_s)
        return None if payload is None else codec.decrypt_payload(payload)

    def close(self):
        self.c.disconnect()
        self.c.loop_stop()


class VirtualDongleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dongle = DongleProcess()
        cls.client = Client(cls.dongle.mqtt_port)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.dongle.stop()

    def setUp(self):
        for line in ("reply normal", "delay 0", "match", "login allow", "ftp start", "ftp cut-after off", "restore"):
            self.assertTrue(self.dongle.control(line).startswith("OK"), line)

    def ftp(self):
        f = ftplib.FTP(timeout=30)
        f.connect(ADDRESS, self.dongle.ftp_port)
        self.addCleanup(f.close)
        return f

    def test_commands_answer_through_the_broker(self):
        cases = (
            ("ps | grep ftp", lambda r: "stupid-ftpd" in r),
            ("echo 会议室 \"a  b\"", lambda r: r == "会议室 a  b\n"),
            ("cat /etc/BuildInfo", lambda r: r.encode() == self.dongle.rootfs_bytes("/etc/BuildInfo")),
            ("no_such_tool -x", lambda r: r == "sh: no_such_tool: not found\n"),
            ("dmesg > /tmp/dmesg.txt", lambda r: r == ""),
        )
        for cmd, check in cases:
            with self.subTest(cmd=cmd):
                reply = self.client.text(cmd)
                self.assertIsNotNone(reply)
                self.assertTrue(check(reply), repr(reply[:200]))
        with open(os.path.join(self.dongle.data_dir, "commands.log"), encoding="utf-8") as log:
            logged = [json.loads(line)["cmd"] for line in log]
        self.assertEqual(logged[-len(cases):], [c for c, _ in cases])

    def test_broker_requires_the_password(self):
        self.assertEqual(self.client.rc, 0)
        bad = Client(self.dongle.mqtt_port, password="wrong")
        self.addCleanup(bad.close)
        self.assertNotEqual(bad.rc, 0)

    def test_reply_faults(self):
        # (control lines, command, expected raw payload or text; None = no reply)
        cases = (
            (["reply none"], "echo a", None),
            (["reply empty"], "echo a", ""),
            (["reply nopayload"], "echo a", b""),
            (["reply none", "match dmesg"], "echo a", "a\n"),
            (["reply none", "match dmesg"], "dmesg > /tmp/dmesg.txt", None),
        )
        for lines, cmd, expected in cases:
            with self.subTest(lines=lines, cmd=cmd):
                self.setUp()
                for line in lines:
                    self.assertTrue(self.dongle.control(line).startswith("OK"))
                payload = self.client.cmd(cmd, wait_s=2.0 if expected is None else 10.0)
                if expected is None or isinstance(expected, bytes):
                    self.assertEqual(payload, expected)
                else:
                    self.assertEqual(codec.decrypt_payload(payload), expected)

    def test_reply_delay(self):
        self.dongle.control("delay 1500")
        start = time.monotonic()
        self.assertEqual(self.client.text("echo late"), "late\n")
        # Only a lower bound: a loaded machine may be slower, never faster.
        self.assertGreaterEqual(time.monotonic() - start, 1.4)

    def test_ftp_download_matches_rootfs(self):
        f = self.ftp()
        self.assertTrue(f.getwelcome().startswith("220"))
        # The program logs in with an empty password: "PASS " with a trailing space.
        self.assertTrue(f.sendcmd("USER anonymous").startswith("331"))
        self.assertTrue(f.sendcmd("PASS ").startswith("230"))
        f.voidcmd("TYPE I")
        for path in REMOTE_FILES:
            with self.subTest(path=path):
                buf = io.BytesIO()
                f.retrbinary("RETR " + path, buf.write)
                self.assertEqual(buf.getvalue(), self.dongle.rootfs_bytes(path))
        with self.assertRaises(ftplib.error_perm):
            f.storbinary("STOR /tmp/upload.txt", io.BytesIO(b"x"))

    def raw_retr(self, path):
        """RETR as the program's client does it: RETR sent first, the data
        socket connected afterwards. Returns the control connection's line
        reader and the bytes received."""
        ctrl = socket.create_connection((ADDRESS, self.dongle.ftp_port), timeout=30)
        self.addCleanup(ctrl.close)
        lines = ctrl.makefile("rb")

        def send(line):
            ctrl.sendall(line.encode() + b"\r\n")
            return lines.readline().decode()

        self.assertTrue(lines.readline().startswith(b"220"))
        self.assertTrue(send("USER anonymous").startswith("331"))
        self.assertTrue(send("PASS ").startswith("230"))
        self.assertTrue(send("TYPE I").startswith("200"))
        pasv = send("PASV")
        nums = [int(n) for n in pasv[pasv.index("(") + 1:pasv.index(")")].split(",")]
        self.assertEqual(".".join(map(str, nums[:4])), ADDRESS)
        ctrl.sendall(f"RETR {path}\r\n".encode())
        with socket.create_connection((ADDRESS, nums[4] * 256 + nums[5]), timeout=30) as data:
            self.assertTrue(lines.readline().startswith(b"1"))
            received = bytearray()
            while chunk := data.recv(1024):
                received += chunk
        return send, lines, bytes(received)

    def test_ftp_retr_sent_before_data_connection(self):
        send, lines, received = self.raw_retr("/system/log/video_log.txt")
        self.assertTrue(lines.readline().startswith(b"2"))
        self.assertEqual(received, self.dongle.rootfs_bytes("/system/log/video_log.txt"))
        self.assertTrue(send("QUIT").startswith("2"))

    def test_ftp_cut_after_drops_the_session(self):
        self.assertIn("ftp_cut=300000", self.dongle.control("ftp cut-after 300000"))
        _, lines, received = self.raw_retr("/system/log/video_log.txt")
        # The data stops early and the control connection closes without a final reply.
        self.assertEqual(lines.readline(), b"")
        whole = self.dongle.rootfs_bytes("/system/log/video_log.txt")
        self.assertLessEqual(len(received), 300000)
        self.assertEqual(received, whole[:len(received)])
        # Until the switch goes off: then the whole file comes.
        self.assertIn("ftp_cut=off", self.dongle.control("ftp cut-after off"))
        _, lines, received = self.raw_retr("/system/log/video_log.txt")
        self.assertTrue(lines.readline().startswith(b"2"))
        self.assertEqual(received, whole)

    def test_ftp_login_refused(self):
        self.dongle.control("login refuse")
        f = self.ftp()
        with self.assertRaises(ftplib.error_perm):
            f.login("anonymous", "")

    def test_stopped_ftp_is_restarted_by_the_capture_commands(self):
        self.assertIn("ftp=stopped", self.dongle.control("ftp stop"))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((ADDRESS, self.dongle.ftp_port), timeout=10).close()
        self.assertNotIn("stupid-ftpd", self.client.text("ps | grep ftp"))
        self.client.text("stupid-ftpd.Linux6 -f /system/bin/stupid-ftpd.conf")
        self.client.text("stupid-ftpd -f /system/etc/stupid-ftpd.conf")
        self.assertIn("stupid-ftpd", self.client.text("ps | grep ftp"))
        self.ftp().login("anonymous", "")

    def test_removed_files_stay_missing(self):
        self.assertTrue(self.dongle.control("rm /etc/BuildInfo /tmp/dmesg.txt").startswith("OK"))
        self.assertEqual(self.client.text("dmesg > /tmp/dmesg.txt"), "")
        f = self.ftp()
        f.login("anonymous", "")
        for path in ("/etc/BuildInfo", "/tmp/dmesg.txt"):
            with self.subTest(path=path), self.assertRaises(ftplib.error_perm):
                f.retrbinary("RETR " + path, lambda _: None)
        self.assertTrue(self.dongle.control("rm /no/such/file").startswith("ERR"))


class HidAndPackageFacesTest(unittest.TestCase):
    def test_faces_without_broker_and_ftp(self):
        with tempfile.TemporaryDirectory(prefix="vdongle-faces-") as tmp:
            hid_path = os.path.join(tmp, "hid.sock")
            dongle = DongleProcess("--no-mqtt", "--no-ftp", "--hid-socket", hid_path, "--package-port", "0",
                                   "--hid-info", "old", "--pkg-busy", "2200 1 0", "--info-new-version", "9.9.9")
            try:
                self.assertRegex(dongle.ready, r"^READY hid=\S+ package=127\.0\.0\.37:\d+$")
                self.assertEqual(dongle.fields["hid"], hid_path)
                host = HidHost(hid_path)
                self.assertEqual(host.status(1).dev, 5)
                r = host.command(bytes([4, 1, 3, 21]) + bytes(12), GET_INFO)  # new_version: not with "old"
                self.assertEqual(r.response, 2)
                host.close()
                client = PackageClient(ADDRESS, dongle.package_port)
                self.assertEqual(client.query("buildInfo").code, 2200)
                self.assertEqual(json.loads(client.query("buildInfo").payload)["new_version"], "9.9.9")
                client.close()
                status = dongle.control("status")
                for field in ("ftp=off", "hid_info=old", "pkg_busy=off"):
                    self.assertIn(field, status)
            finally:
                self.assertEqual(dongle.stop(), 0)
            self.assertFalse(os.path.exists(hid_path))
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection((ADDRESS, dongle.package_port), timeout=10).close()


class LifecycleTest(unittest.TestCase):
    def test_refuses_addresses_outside_loopback(self):
        for address in ("192.0.2.1", "nowhere.invalid", "0.0.0.0"):
            with self.subTest(address=address), tempfile.TemporaryDirectory() as tmp:
                r = subprocess.run(["/usr/bin/python3", PROGRAM, "--address", address, "--mqtt-port", "0",
                                    "--ftp-port", "0", "--data-dir", tmp],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertNotIn("READY", r.stdout)

    def test_sigterm_stops_broker_and_ftp(self):
        dongle = DongleProcess("--ftp-stopped", "--no-reply", "--remove-file", "/etc/BuildInfo")
        mqtt_port, ftp_port = dongle.mqtt_port, dongle.ftp_port
        ctl = subprocess.run(["/usr/bin/python3", os.path.join(TOOL_DIR, "vdongle_ctl.py"), dongle.data_dir, "status"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(ctl.returncode, 0)
        for field in ("reply=none", "ftp=stopped", "removed=/etc/BuildInfo"):
            self.assertIn(field, ctl.stdout)
        client = Client(mqtt_port)
        self.assertIsNone(client.cmd("echo x", wait_s=2.0))
        client.text("stupid-ftpd -f /system/etc/stupid-ftpd.conf", wait_s=2.0)
        socket.create_connection((ADDRESS, ftp_port), timeout=10).close()
        client.close()
        self.assertEqual(dongle.stop(), 0)
        for port in (mqtt_port, ftp_port):
            with self.subTest(port=port), self.assertRaises(ConnectionRefusedError):
                socket.create_connection((ADDRESS, port), timeout=10).close()


if __name__ == "__main__":
    unittest.main()

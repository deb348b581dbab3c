"""The HID face driven by a host written from the protocol: status, message
reassembly, update commands and file transfer, authentication, faults."""

import hashlib
import json
import os
import re
import tempfile
import time
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from tests.helpers import TOOL_DIR, make_device
from tests.hid_host import GET_INFO, PING, PROBE, UPDATE, VERIFY, VERIFY_CONTINUE, HidHost, message_reports
from vdongle.control import Controller
from vdongle.hid_dongle import HidDongle

CLIENT_ID = b"uxeojb_xjrljf_ztdlxf"
SERVER_ID = b"zujygw_rwxfpm_fucglq"
CONSTANTS = os.path.join(TOOL_DIR, "..", "..", "farrow", "common", "constants", "project_constants.h")


def _salts():
    """The salts as the C++ side has them, read from its header."""
    with open(CONSTANTS, encoding="utf-8") as f:
        text = f.read()

    def array(name):
        body = re.search(name + r"\[\d+\] = \{(.*?)\};", text, re.S).group(1)
        return bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]{2}", body))
    return array("kIdentitySaltOdd"), array("kIdentitySaltEven")


def digest(identity: bytes, key: bytes) -> bytes:
    odd, even = _salts()
    return hashlib.sha512(identity + (odd if len(identity) % 2 else even) + key).digest()


class HidFaceTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)
        self.tmp = tempfile.TemporaryDirectory(prefix="vdongle-hid-")
        self.addCleanup(self.tmp.cleanup)
        self.path = os.path.join(self.tmp.name, "hid.sock")
        self.dongle = HidDongle(self.device, self.path)
        self.dongle.start()
        self.addCleanup(self.dongle.stop)
        self.control = Controller(self.device, hid=self.dongle)
        self.host = self.connect()

    def connect(self):
        host = HidHost(self.path)
        self.addCleanup(host.close)
        return host

    def set(self, line):
        answer = self.control.handle(line)
        self.assertTrue(answer.startswith("OK"), answer)

    def hid_log(self):
        with open(os.path.join(self.device.data_dir, "hid.log"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_first_contact_and_probe(self):
        r = self.host.status(1)
        self.assertEqual((r.id, r.dev, r.flags & 1, r.response), (1, 5, 1, 0))
        answer = self.host.message(b"\0", PROBE)
        self.assertFalse(answer.lost)
        self.assertEqual(self.host.wait_result().response, 1)

    def test_get_info_fields_and_modes(self):
        fields = {4: "2.7.9", 5: "20250918", 6: "171003", 21: "2.8.31", 22: "20260211", 23: "031245"}
        for mode, answering in (("all", set(fields)), ("old", {4, 5, 6}), ("none", set())):
            self.set(f"hid info {mode}")
            for field, value in fields.items():
                with self.subTest(mode=mode, field=field):
                    r = self.host.command(bytes([4, 1, 3, field]) + bytes(12), GET_INFO)
                    if field not in answering:
                        self.assertEqual(r.response, 2)
                        continue
                    self.assertEqual(r.response, 1)
                    self.assertEqual(tuple(r.raw[50:55]), (4, 1, 4, 1, field))
                    self.assertEqual(r.raw[56:64].rstrip(b"\0").decode(), value)

    def test_update_commands_and_files_in_order(self):
        small = bytes([1, 2, 0xFF])
        big = os.urandom(2 * 2086912 + 5000)  # three data frames, the last one short
        self.assertEqual(self.host.update(b"start update:").response, 1)
        self.assertEqual(self.host.update(b"runcmd:echo hello > /tmp/hello.txt").response, 1)
        self.assertEqual(self.host.update(b"runcmd:cat /no/such/file").response, 2)
        self.assertEqual(self.host.send_file(small, "/data/wifi/wpa_supplicant.conf").response, 1)
        self.assertEqual(self.host.send_file(big, "/tmp/video").response, 1)
        self.assertEqual(self.host.update(b"runcmd:sync").response, 1)
        self.assertEqual(self.host.update(b"stop update:").response, 1)
        self.assertEqual(self.device.rootfs.read("/tmp/hello.txt"), b"hello\n")
        self.assertEqual(self.device.rootfs.read("/data/wifi/wpa_supplicant.conf"), small)
        self.assertEqual(self.device.rootfs.read("/tmp/video"), big)
        steps = [e.get("cmd") or e.get("frame") for e in self.hid_log() if e["kind"] == "update"]
        self.assertEqual(steps, ["start update:", "runcmd:echo hello > /tmp/hello.txt", "runcmd:cat /no/such/file",
                                 "sendfile", "filedata", "filedone", "sendfile", "filedata", "filedata",
                                 "filedata", "filedone", "runcmd:sync", "stop update:"])
        with open(self.device.command_log_path, encoding="utf-8") as f:
            cmds = [(e["cmd"], e["exit"]) for e in map(json.loads, f) if e.get("source") == "hid"]
        self.assertEqual(cmds, [("echo hello > /tmp/hello.txt", 0), ("cat /no/such/file", 1), ("sync", 0)])

    def test_file_checks(self):
        content = b"network={\n}\n"
        cases = (
            ("bad checksum", dict(checksum=sum(content) + 1), "/tmp/a.conf"),
            ("short data", dict(size=len(content) + 1), "/tmp/b.conf"),
            ("missing folder", {}, "/no/such/dir/c.conf"),
        )
        for label, kwargs, remote in cases:
            with self.subTest(label):
                r = self.host.send_file(content, remote, **kwargs)
                self.assertEqual(r.response, 2)
                self.assertFalse(self.device.rootfs.exists(remote))
        self.assertEqual(os.listdir(os.path.join(self.device.data_dir, "incoming")), [])
        # filedata with no transfer open fails too
        self.assertEqual(self.host.update(b"filedata:\0xyz").response, 2)

    def test_malformed_messages_get_one_failure_answer(self):
        data = os.urandom(5000)  # three reports
        cases = (
            ("bad magic", message_reports(data, UPDATE, 1, magic=0x12345678)),
            ("wrong report count", message_reports(data, UPDATE, 1, count=2)),
        )
        for label, reports in cases:
            with self.subTest(label):
                self.host.status()
                self.host.send_raw(reports)
                answer = self.host.read()
                self.assertEqual((answer.lost, answer.response), (False, 2))
                self.assertTrue(self.host.no_answer())  # the rest of its reports are ignored
        self.host.sequence = 1
        self.assertEqual(self.host.update(b"start update:").response, 1)
        kinds = [e["kind"] for e in self.hid_log()]
        self.assertEqual(kinds.count("malformed"), 2)

    def test_sequence_mismatch_is_lost_and_ping_resyncs(self):
        self.assertEqual(self.host.update(b"start update:").response, 1)  # sequence 1
        self.host.status()
        answer = self.host.message(b"runcmd:true\0", UPDATE, sequence=7)
        self.assertTrue(answer.lost)
        self.assertFalse(self.host.message(b"\0", PING).lost)  # takes sequence 1
        self.assertEqual(self.host.wait_result().response, 1)
        self.assertEqual(self.host.sequence, 2)
        self.assertEqual(self.host.update(b"runcmd:true").response, 1)
        # A new host client counts from 1 again.
        self.host.sequence = 1
        self.assertEqual(self.host.update(b"runcmd:true").response, 1)
        self.assertEqual([e["seq"] for e in self.hid_log() if e["kind"] in ("update", "ping", "lost")],
                         [1, 7, 1, 2, 1])

    def test_sequence_restart_mid_transfer_is_lost(self):
        content = os.urandom(3000)
        name = b"/tmp/restart.bin"
        start = bytearray(33 + len(name))
        start[:9] = b"sendfile:"
        start[16:20] = len(content).to_bytes(4, "little")
        start[32:32 + len(name)] = name
        self.assertEqual(self.host.update(b"start update:").response, 1)
        self.assertEqual(self.host.command(bytes(start), UPDATE).response, 1)
        # A host that starts counting at 1 again in the middle of a transfer is not a
        # new client: the message is lost, as any other out of sequence.
        self.host.status()
        answer = self.host.message(b"filedata:\0" + content, UPDATE, sequence=1)
        self.assertTrue(answer.lost)
        self.host.sequence = 3
        self.assertEqual(self.host.command(b"filedata:\0" + content, UPDATE).response, 1)
        done = bytearray(start)
        done[:9] = b"filedone:"
        done[16:24] = len(content).to_bytes(4, "little") + (sum(content) & 0xFFFFFFFF).to_bytes(4, "little")
        self.assertEqual(self.host.command(bytes(done), UPDATE).response, 1)
        self.assertEqual(self.device.rootfs.read("/tmp/restart.bin"), content)
        # Outside a transfer a restart at 1 is still a new client.
        self.host.sequence = 1
        self.assertEqual(self.host.update(b"runcmd:true").response, 1)
        self.assertEqual([e["seq"] for e in self.hid_log() if e["kind"] in ("update", "lost")], [1, 2, 1, 3, 4, 1])

    def test_give_up_discards_a_half_received_message(self):
        reports = message_reports(os.urandom(5000), UPDATE, 1)
        self.host.send_raw(reports[:2])
        r = self.host.status()
        self.assertEqual(r.flags & 1, 0)  # busy with the half message
        r = self.host.status(1)
        self.assertEqual(r.flags & 1, 1)
        self.host.sequence = 2
        self.assertEqual(self.host.update(b"runcmd:true").response, 1)

    def test_results_follow_the_answer_and_can_lag(self):
        self.set("hid result-polls 3")
        self.host.status()
        self.host.message(b"runcmd:true\0", UPDATE)
        responses = []
        for _ in range(10000):  # the polls while the command still runs do not count
            r = self.host.status()
            if r.flags & 1:
                responses.append(r.response)
            if len(responses) == 5:
                break
        self.assertEqual(responses, [0, 0, 0, 1, 1])

    def test_verify_exchange(self):
        for mode, m3_valid in (("normal", True), ("badsig", False)):
            with self.subTest(mode=mode):
                self.set(f"hid verify {mode}")
                self.assertEqual(self.host.command(b"request", VERIFY_CONTINUE).response, 1)
                key = Ed25519PrivateKey.generate()
                m0 = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
                m1 = self.host.command(m0, VERIFY).extra + self.host.command(b"require_data", VERIFY).extra
                m2 = key.sign(digest(CLIENT_ID, m0))
                m3 = self.host.command(m2, VERIFY).extra
                for _ in range(3):
                    m3 += self.host.command(b"require_data", VERIFY).extra
                self.assertEqual((len(m1), len(m3)), (32, 64))
                try:
                    Ed25519PublicKey.from_public_bytes(m1).verify(m3, digest(SERVER_ID, m1))
                    valid = True
                except Exception:
                    valid = False
                self.assertEqual(valid, m3_valid)
        steps = [e.get("host_signature_ok") for e in self.hid_log() if e.get("step") == "m2"]
        self.assertEqual(steps, [True, True])

    def test_verify_faults(self):
        # A host signature that does not verify fails that step.
        self.host.command(b"request", VERIFY_CONTINUE)
        key = Ed25519PrivateKey.generate()
        m0 = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        self.host.command(m0, VERIFY)
        self.host.command(b"require_data", VERIFY)
        self.assertEqual(self.host.command(key.sign(digest(SERVER_ID, m0)), VERIFY).response, 2)
        # A silent dongle leaves the opening request at "still working".
        self.set("hid verify silent")
        self.assertIsNone(self.host.command(b"request", VERIFY_CONTINUE, limit_s=0.5))
        self.assertEqual(self.host.status().flags & 1, 1)

    def test_dev_status_faults(self):
        self.set("hid dev 3")
        self.assertEqual(self.host.status().dev, 3)
        self.host.message(b"\0", PROBE)
        self.assertEqual(self.host.wait_result().response, 1)
        answer = self.host.message(b"start update:\0", UPDATE)
        self.assertEqual(answer.response, 2)
        self.assertEqual(self.host.wait_result().response, 2)
        self.set("hid dev auto")
        self.set("hid ready-after 3")
        self.assertEqual([self.host.status(1).dev for _ in range(5)], [1, 1, 1, 5, 5])

    def test_lost_message_and_failing_command_faults(self):
        self.set("hid lose 2")
        self.set("failcmd reboot")
        self.assertEqual(self.host.update(b"runcmd:echo reboot").response, 2)
        self.host.status()
        self.assertTrue(self.host.message(b"runcmd:true\0", UPDATE).lost)
        self.host.message(b"\0", PING)
        self.assertEqual(self.host.wait_result().response, 1)
        self.assertEqual(self.host.update(b"runcmd:true").response, 1)

    def test_mode_switch_reconnect_and_throttle(self):
        self.host.sock.send(bytes([1, 2]) + bytes(62))
        self.assertTrue(self.host.no_answer())
        self.assertIn("mode_switch=socket", self.control.handle("status"))
        # A new connection replaces the old one.
        second = self.connect()
        self.assertEqual(second.status(1).id, 1)
        self.assertEqual(self.device.faults.snapshot().hid_rate, 0)
        self.set("hid rate 200000")
        started = time.monotonic()
        for _ in range(100):
            second.status()
        self.assertGreaterEqual(time.monotonic() - started, 0.8)  # 204800 bytes at 200 kB/s, less the burst
        kinds = [e["kind"] for e in self.hid_log()]
        self.assertIn("mode-switch", kinds)
        self.assertEqual(kinds.count("connect"), 2)


if __name__ == "__main__":
    unittest.main()

import os
import tempfile
import time
import unittest

from tests.helpers import make_device
from vdongle import content
from vdongle.capture_commands import CAPTURE_COMMANDS
from vdongle.shell import Shell


def pairing_command(ssid, psk, host_ip, hid, byom, p1080):
    """The Wi-Fi configuration command as the program builds it."""
    lf = "\n"
    pieces = ['echo "', "ctrl_interface=/var/run/wpa_supplicant" + lf, "update_config=0" + lf,
              "#host_ip=" + host_ip + lf, "#host_port=7382" + lf]
    if hid:
        pieces.append("#compatiable_mode=1" + lf)
    if byom:
        pieces.append("#support_byom=1" + lf)
    if p1080:
        pieces.append("#max_resolution_height=1080" + lf)
    pieces += ["network={" + lf, '    ssid=\\"' + ssid + '\\"' + lf]
    if psk:
        pieces += ['    psk=\\"' + psk + '\\"' + lf, "    key_mgmt=WPA-PSK" + lf]
    else:
        pieces.append("    key_mgmt=NONE" + lf)
    pieces += ["    priority=1" + lf, "    scan_ssid=1" + lf, "}", '" > /data/wifi/wpa_supplicant.conf']
    return "".join(pieces)


class ShellOutputTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)

    def run_cmd(self, cmd):
        return Shell(self.device).run(cmd)

    def test_command_outputs(self):
        build_id = content.BUILD_INFO.decode().splitlines()[0]
        cases = (
            ("echo [video_source]", "[video_source]\n"),
            ("echo", "\n"),
            ('echo "a  b"   c', "a  b c\n"),
            ("echo 'x\\ny'", "x\\ny\n"),          # busybox echo: no escapes without -e
            ("echo -e 'x\\ty'", "x\ty\n"),
            ("echo -n hi", "hi"),
            ('echo "say \\"hi\\" \\$HOME"', 'say "hi" $HOME\n'),
            ("echo $HOME $NOPE.", "/ .\n"),
            ("echo `echo 'a   b'`", "a b\n"),      # unquoted substitution is split
            ("echo \"`echo 'a   b'`\"", "a   b\n"),
            ("echo w=$(cat /sys/class/video_source/resolution_w)", "w=1920\n"),
            ("nosuch arg", "sh: nosuch: not found\n"),
            ("/system/bin/nosuch", "sh: /system/bin/nosuch: not found\n"),
            ("cat /etc/nope", "cat: /etc/nope: No such file or directory\n"),
            ("false && echo no; echo yes", "yes\n"),
            ("false || echo alt && echo and", "alt\nand\n"),
            ("true && echo one", "one\n"),
            ("echo hi > /tmp/x; cat /tmp/x; echo more >> /tmp/x; cat /tmp/x", "hi\nhi\nmore\n"),
            ("echo x > /nodir/f", "sh: can't create /nodir/f: nonexistent directory\n"),
            ("ls /nodir 2>/dev/null; echo done", "done\n"),
            ("cat /nope 2>&1 | grep -c 'No such'", "1\n"),
            ("sync", ""),
            ("dmesg > /tmp/d.txt", ""),
            ("cat /../../etc/BuildInfo | head -n 1", build_id + "\n"),
            ("cd /etc && cat BuildInfo | head -1", build_id + "\n"),
            ("echo a # comment", "a\n"),
            ("wpa_cli ping", "Selected interface 'wlan0'\nPONG\n"),
            ("wpa_cli -i wlan0 scan", "OK\n"),
            ("wpa_cli -i wlan0 bogus", "UNKNOWN COMMAND\n"),
        )
        for cmd, expected in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.run_cmd(cmd), expected)

    def test_syntax_errors_are_reported_not_raised(self):
        for cmd in ("echo 'open", 'echo "open', "echo `open", "; ls", "echo a |", "echo >"):
            with self.subTest(cmd=cmd):
                self.assertTrue(self.run_cmd(cmd).startswith("sh: "))

    def test_generated_output_is_deterministic(self):
        self.assertEqual(self.run_cmd("dmesg").encode(), content.dmesg())
        self.assertEqual(self.run_cmd("logcat -d"), self.run_cmd("logcat -d"))
        self.assertGreater(len(content.video_log()), 1024 * 1024)


class CaptureCommandsTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)
        for path in ("/tmp/video_source.info", "/tmp/wifi_status.info", "/tmp/dmesg.txt"):
            self.device.rootfs.remove(path)

    def test_capture_sequence_writes_its_files(self):
        replies = {}
        start = time.monotonic()
        for cmd in CAPTURE_COMMANDS:
            replies[cmd] = Shell(self.device).run(cmd)
        self.assertGreaterEqual(time.monotonic() - start, 0.45)  # "sleep 0.5" really waits
        # Redirected commands answer with nothing; only "wpa_cli scan" prints.
        self.assertEqual({c: r for c, r in replies.items() if r},
                         {"wpa_cli scan": "Selected interface 'wlan0'\nOK\n"})
        fs = self.device.rootfs
        self.assertEqual(fs.read("/tmp/video_source.info").decode(),
                         "[video_source]\nrun_mode: 1\nresolution_h: 1080\nresolution_w: 1920\n")
        self.assertEqual(fs.read("/tmp/dmesg.txt"), content.dmesg())
        self.assertEqual(fs.read("/tmp/logcat.txt"), content.logcat())
        self.assertEqual(fs.read("/tmp/7911_debug.txt"), content.debug_7911())
        wifi = fs.read("/tmp/wifi_status.info").decode()
        self.assertTrue(wifi.startswith("[ifconfig]\n" + content.ifconfig() + "\n[wpa_cli status]\n"))
        self.assertIn("ssid=" + content.DEFAULT_SSID + "\n", wifi)
        self.assertTrue(wifi.endswith("[wpa_cli scan_results]\nSelected interface 'wlan0'\n"
                                      + content.scan_results() + "\n"))
        self.assertIn("ps -T", fs.read("/tmp/ps.txt").decode())


class FtpDaemonCommandsTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)

    def test_restart_commands_start_the_daemon(self):
        for cmd in ("stupid-ftpd.Linux6 -f /system/bin/stupid-ftpd.conf",
                    "stupid-ftpd -f /system/etc/stupid-ftpd.conf"):
            with self.subTest(cmd=cmd):
                self.device.ftp_daemon_stop()
                # The grep line itself shows up, but without the daemon's name.
                check = Shell(self.device).run("ps | grep ftp")
                self.assertIn("grep ftp", check)
                self.assertNotIn("stupid-ftpd", check)
                self.assertEqual(Shell(self.device).run(cmd), "")
                self.assertTrue(self.device.ftp_running())
                self.assertIn("stupid-ftpd", Shell(self.device).run("ps | grep ftp"))

    def test_missing_config_does_not_start(self):
        self.device.rootfs.remove("/system/etc/stupid-ftpd.conf")
        out = Shell(self.device).run("stupid-ftpd -f /system/etc/stupid-ftpd.conf && echo started")
        self.assertIn("/system/etc/stupid-ftpd.conf", out)
        self.assertNotIn("started", out)
        self.assertFalse(self.device.ftp_running())

    def test_killall_stops_the_daemon(self):
        self.device.ftp.start()
        Shell(self.device).run("killall stupid-ftpd")
        self.assertFalse(self.device.ftp_running())


class PairingTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)

    def test_configuration_file_and_reload(self):
        cases = (
            # (ssid, psk, host, hid, byom, 1080p, expected file lines after "#host_port")
            ("TOLV-5G", "", "192.168.1.50", False, True, False,
             ["#support_byom=1", "network={", '    ssid="TOLV-5G"', "    key_mgmt=NONE"]),
            ("会议室", "p@ss word", "10.0.0.2", True, True, True,
             ["#compatiable_mode=1", "#support_byom=1", "#max_resolution_height=1080", "network={",
              '    ssid="会议室"', '    psk="p@ss word"', "    key_mgmt=WPA-PSK"]),
        )
        for ssid, psk, host, hid, byom, p1080, middle in cases:
            with self.subTest(ssid=ssid):
                cmd = pairing_command(ssid, psk, host, hid, byom, p1080)
                self.assertEqual(Shell(self.device).run(cmd), "")
                expected = (["ctrl_interface=/var/run/wpa_supplicant", "update_config=0",
                             "#host_ip=" + host, "#host_port=7382"] + middle
                            + ["    priority=1", "    scan_ssid=1", "}"])
                text = self.device.rootfs.read("/data/wifi/wpa_supplicant.conf").decode()
                self.assertEqual(text, "\n".join(expected) + "\n")
                for _ in range(3):
                    self.assertEqual(Shell(self.device).run("sync"), "")
                # The running client keeps the old network until it is told to reload.
                self.assertNotIn("ssid=" + ssid + "\n", Shell(self.device).run("wpa_cli status"))
                self.assertEqual(Shell(self.device).run("wpa_cli reconfig"), "Selected interface 'wlan0'\nOK\n")
                status = Shell(self.device).run("wpa_cli status")
                self.assertIn("ssid=" + ssid + "\n", status)
                self.assertIn("key_mgmt=" + ("WPA2-PSK" if psk else "NONE") + "\n", status)

    def test_broken_configuration_fails_reload(self):
        Shell(self.device).run("echo garbage > /data/wifi/wpa_supplicant.conf")
        self.assertEqual(Shell(self.device).run("wpa_cli reconfig"), "Selected interface 'wlan0'\nFAIL\n")


class ConfinementTest(unittest.TestCase):
    def setUp(self):
        self.device = make_device(self)
        self.outside = tempfile.TemporaryDirectory(prefix="vdongle-outside-")
        self.addCleanup(self.outside.cleanup)

    def test_paths_stay_inside_rootfs(self):
        root = self.device.rootfs.host_root
        probe = os.path.join(self.outside.name, "probe")
        # ".." above "/" stays at "/", like on the dongle.
        rel = os.path.relpath(probe, "/")
        Shell(self.device).run(f"echo x > /../../../../{rel}")
        self.assertFalse(os.path.exists(probe))
        Shell(self.device).run(f"mkdir -p /{os.path.dirname(rel)}; echo x > /../{rel}")
        self.assertFalse(os.path.exists(probe))
        self.assertTrue(os.path.exists(os.path.join(root, rel)))

    def test_symlink_out_of_rootfs_is_refused(self):
        secret = os.path.join(self.outside.name, "secret")
        with open(secret, "w") as f:
            f.write("host data\n")
        os.symlink(self.outside.name, os.path.join(self.device.rootfs.host_root, "tmp", "escape"))
        out = Shell(self.device).run("cat /tmp/escape/secret; echo x > /tmp/escape/new")
        self.assertNotIn("host data", out)
        self.assertIn("Permission denied", out)
        self.assertFalse(os.path.exists(os.path.join(self.outside.name, "new")))

    def test_host_programs_are_never_run(self):
        for cmd in ("python3 -c 'open(\"/tmp/x\",\"w\")'", "bash -c id", "/bin/sh -c id", "rm -rf /"):
            with self.subTest(cmd=cmd):
                out = Shell(self.device).run(cmd)
                self.assertNotIn("uid=", out)
        self.assertTrue(os.path.isdir(self.device.rootfs.host_root))


if __name__ == "__main__":
    unittest.main()

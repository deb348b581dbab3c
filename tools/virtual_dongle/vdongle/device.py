"""The virtual dongle's state: its file system, Wi-Fi client, FTP daemon,
process table and fault switches. The shell and the protocol servers all
act on one Device."""

import json
import logging
import os
import threading

from . import content
from .faults import Faults
from .ftp import FtpDaemon
from .rootfs import PathError, RootFs
from .wifi import CONF_PATH, WifiClient

log = logging.getLogger("device")

# The files the log capture downloads, in its order.
REMOTE_FILES = (
    "/system/log/video_log.txt",
    "/system/bin/status.info",
    "/etc/BuildInfo",
    "/etc/DongleInfo.conf",
    "/data/wifi/wpa_supplicant.conf",
    "/system/bin/update_log.txt",
    "/tmp/ble_log.txt",
    "/tmp/dmesg.txt",
    "/tmp/logcat.txt",
    "/tmp/video_source.info",
    "/tmp/7911_debug.txt",
    "/tmp/wifi_status.info",
    "/tmp/ps.txt",
)

FTP_CONFS = ("/system/bin/stupid-ftpd.conf", "/system/etc/stupid-ftpd.conf")
FTP_PROC_NAME = "stupid-ftpd"

# (pid, user, vsz, command, thread count) of the dongle's usual processes.
_PROCESSES = (
    (1, "root", 1528, "init", 1),
    (2, "root", 0, "[kthreadd]", 1),
    (3, "root", 0, "[ksoftirqd/0]", 1),
    (7, "root", 0, "[rcu_preempt]", 1),
    (112, "root", 1524, "/sbin/syslogd -n", 1),
    (115, "root", 1524, "/sbin/klogd -n", 1),
    (201, "root", 5120, "/system/bin/mosquitto -c /system/etc/mosquitto.conf", 1),
    (233, "root", 9872, "/system/bin/cmd_executor", 3),
    (251, "root", 4316, "wpa_supplicant -B -i wlan0 -c " + CONF_PATH, 1),
    (288, "root", 61240, "/system/bin/castor_server", 9),
    (304, "root", 12880, "/system/bin/ble_daemon", 2),
    (317, "root", 2096, "/system/bin/key_monitor", 2),
    (355, "root", 1532, "-/bin/sh", 1),
)
_FTP_PID = 612

# Version fields the dongle reports (HID information queries, package
# server "buildInfo"), and its MAC address; all can be set on the command line.
DEFAULT_INFO = {
    "version": "2.7.9",
    "date": "20250918",
    "time": "171003",
    "new_version": "2.8.31",
    "new_date": "20260211",
    "new_time": "031245",
    "mac": content.WLAN_MAC,
}


class Device:
    def __init__(self, data_dir: str, address: str, ftp_port: int, faults: Faults = None,
                 max_sleep_s: float = 30.0, ftp_enabled: bool = True, info: dict = None):
        self.data_dir = data_dir
        self.address = address
        self.rootfs = RootFs(os.path.join(data_dir, "rootfs"))
        self.faults = faults or Faults()
        self.wifi = WifiClient(self.rootfs)
        self.ftp = FtpDaemon(address, ftp_port, self.rootfs.host_root, self.faults)
        self.ftp_enabled = ftp_enabled
        self.ftp_cmdline = FTP_PROC_NAME + " -f " + FTP_CONFS[1]
        self.info = dict(DEFAULT_INFO, **(info or {}))
        self.max_sleep_s = max_sleep_s
        self.stop_event = threading.Event()
        self.command_log_path = os.path.join(data_dir, "commands.log")
        self._log_lock = threading.Lock()

    # --- file system

    def populate(self, keep_existing: bool = False) -> None:
        """Writes the dongle's files; without keep_existing the rootfs is rebuilt."""
        if not keep_existing:
            self.rootfs.wipe()
        static = {
            "/system/log/video_log.txt": content.video_log(),
            "/system/bin/status.info": content.STATUS_INFO,
            "/etc/BuildInfo": content.BUILD_INFO,
            "/etc/DongleInfo.conf": content.DONGLE_INFO,
            CONF_PATH: content.WPA_CONF,
            "/system/bin/update_log.txt": content.update_log(),
            "/tmp/ble_log.txt": content.ble_log(),
            FTP_CONFS[0]: b"# stupid-ftpd (legacy build)\nserverroot=/\nport=21\nmode=daemon\nuser=anonymous * / 2 A\n",
            FTP_CONFS[1]: b"serverroot=/\nport=21\nmode=daemon\nmaxusers=4\nuser=anonymous * / 2 A\n",
            "/var/run/wpa_supplicant/.keep": b"",
            "/proc/version": b"Linux version 4.9.118 (builder@tarn) (gcc version 6.3.1) #1 SMP PREEMPT\n",
        }
        for name, data in content.video_source_sysfs().items():
            static["/sys/class/video_source/" + name] = data
        for path, data in static.items():
            if not (keep_existing and self.rootfs.exists(path)):
                self.rootfs.put(path, data)
        self.wifi.load()
        # The /tmp files as a previous capture left them, produced by the shell itself.
        if not (keep_existing and all(self.rootfs.exists(p) for p in REMOTE_FILES)):
            from .capture_commands import CAPTURE_COMMANDS
            from .shell import Shell
            for cmd in CAPTURE_COMMANDS:
                if not cmd.startswith("sleep"):
                    Shell(self).run(cmd)

    def remove_files(self, paths) -> tuple:
        """Removes dongle files; returns (removed paths, error texts)."""
        removed, errors = [], []
        for path in paths:
            try:
                self.rootfs.remove(path)
                removed.append(self.rootfs.normalize(path))
                log.info("removed %s", path)
            except PathError as e:
                errors.append(str(e))
        return removed, errors

    def enforce_removed(self) -> None:
        """Keeps fault-removed files missing after commands that write them."""
        for path in self.faults.snapshot().removed_files:
            try:
                self.rootfs.remove(path)
            except PathError:
                pass

    # --- FTP daemon

    def ftp_running(self) -> bool:
        return self.ftp.running()

    def ftp_daemon_start(self, name: str, args: list) -> None:
        if self.ftp.running():
            return
        if not self.ftp_enabled:
            log.info("FTP daemon not started: this dongle runs without FTP")
            return
        self.ftp_cmdline = " ".join([FTP_PROC_NAME] + list(args))
        self.ftp.start()

    def ftp_daemon_stop(self) -> None:
        self.ftp.stop()

    # --- processes

    def ps_listing(self, threads: bool, shell_text: str, pipeline_argv: list) -> str:
        rows = [(pid, user, vsz, cmd, n) for pid, user, vsz, cmd, n in _PROCESSES]
        if self.ftp.running():
            rows.append((_FTP_PID, "root", 2236, self.ftp_cmdline, 1))
        # The executor runs each request with "sh -c", and the pipeline shows up too.
        pid = 1420
        rows.append((pid, "root", 1532, "sh -c " + shell_text.replace("\n", " "), 1))
        for argv in pipeline_argv:
            pid += 1
            rows.append((pid, "root", 1532, " ".join(argv), 1))
        lines = ["  PID USER       VSZ STAT COMMAND"]
        for pid, user, vsz, cmd, n in rows:
            stat = "R" if cmd.startswith("ps") else "S"
            lines.append(f"{pid:5d} {user:<8} {vsz:>6} {stat:<4} {cmd}")
            if threads:
                for k in range(1, n):
                    lines.append(f"{pid + k * 1000:5d} {user:<8} {vsz:>6} {stat:<4} {cmd}")
        return "\n".join(lines) + "\n"

    # --- command log, for tests and engineers

    def log_command(self, record: str) -> None:
        with self._log_lock:
            with open(self.command_log_path, "a", encoding="utf-8") as f:
                f.write(record + "\n")

    def log_event(self, face: str, record: dict) -> None:
        """One JSON line in DATA_DIR/<face>.log (hid.log, package.log)."""
        line = json.dumps(record, ensure_ascii=False)
        with self._log_lock:
            with open(os.path.join(self.data_dir, face + ".log"), "a", encoding="utf-8") as f:
                f.write(line + "\n")

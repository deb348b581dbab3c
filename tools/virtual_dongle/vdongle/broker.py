"""The dongle's MQTT broker: Debian's mosquitto as a child process with a
private configuration (one loopback listener, password required, no
persistence)."""

import ctypes
import getpass
import ipaddress
import logging
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

log = logging.getLogger("broker")

MOSQUITTO = "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = "/usr/bin/mosquitto_passwd"
USER = "root"
PASSWORD = "lumenhollowcrest"


# Test networks (RFC 2544) on veth links inside network namespaces a test made itself.
BENCH_NET = ipaddress.IPv4Network("198.18.0.0/15")


# The inode of the kernel's initial network namespace (fixed since Linux 3.8).
INITIAL_NETNS = "net:[4026531833]"


def in_private_netns() -> bool:
    """True when this process runs neither in the kernel's initial network namespace
    nor in PID 1's (when that one can be read)."""
    try:
        own = os.readlink("/proc/self/ns/net")
    except OSError:
        return False
    if own == INITIAL_NETNS:
        return False
    try:
        return own != os.readlink("/proc/1/ns/net")
    except OSError:
        return True


def require_loopback(address: str) -> None:
    """Nothing of ours may listen or send outside 127.0.0.0/8, except on 198.18.0.0/15
    inside a network namespace of its own (a test's veth link)."""
    try:
        ip = ipaddress.IPv4Address(address)
    except ipaddress.AddressValueError:
        raise ValueError(f"not an IPv4 address: {address}") from None
    if ip in ipaddress.IPv4Network("127.0.0.0/8"):
        return
    if ip in BENCH_NET and in_private_netns():
        return
    raise ValueError(f"refusing non-loopback address {address} (only 127.0.0.0/8, "
                     f"or 198.18.0.0/15 inside a network namespace of its own)")


def free_port(address: str) -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def _die_with_parent():
    # Linux: the broker gets SIGTERM if we vanish without cleaning up.
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


class Broker:
    def __init__(self, address: str, port: int, verbose: bool = False):
        require_loopback(address)
        self.address = address
        self.port = port if port else free_port(address)
        self.verbose = verbose
        self.proc = None
        self.tmpdir = None

    def _write_config(self) -> str:
        self.tmpdir = tempfile.mkdtemp(prefix="vdongle-mqtt-")
        pw = os.path.join(self.tmpdir, "passwd")
        subprocess.run([MOSQUITTO_PASSWD, "-c", "-b", pw, USER, PASSWORD],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.chmod(pw, 0o600)
        conf = os.path.join(self.tmpdir, "mosquitto.conf")
        lines = [
            f"listener {self.port} {self.address}",
            "allow_anonymous false",
            f"password_file {pw}",
            "persistence false",
            # Small packets go out at once, as the client side's do.
            "set_tcp_nodelay true",
            "log_dest stderr",
            "log_type error",
            "log_type warning",
        ]
        if self.verbose:
            lines += ["log_type notice", "log_type information", "log_type subscribe"]
        if os.geteuid() == 0:
            # As root mosquitto would switch to the "mosquitto" user, which
            # cannot read our private password file.
            lines.append(f"user {getpass.getuser()}")
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        return conf

    def start(self, timeout_s: float = 10.0) -> None:
        conf = self._write_config()
        log.info("starting mosquitto on %s:%d", self.address, self.port)
        self.proc = subprocess.Popen([MOSQUITTO, "-c", conf], stdin=subprocess.DEVNULL,
                                     preexec_fn=_die_with_parent)
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"mosquitto exited with code {self.proc.returncode}")
            try:
                with socket.create_connection((self.address, self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"mosquitto did not accept connections on {self.address}:{self.port}")

    def alive(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def stop(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.tmpdir:
            shutil.rmtree(self.tmpdir, ignore_errors=True)
            self.tmpdir = None

"""Deterministic content of the dongle's files and of its diagnostic programs.

Everything is generated from fixed seeds, so two runs (and a capture compared
with the folder) give the same bytes."""

import functools
import random

# Sizes chosen to exercise multi-block FTP transfers from a few KB to a few MB.
VIDEO_LOG_BYTES = 2 * 1024 * 1024 + 517
LOGCAT_BYTES = 384 * 1024 + 33
DMESG_BYTES = 48 * 1024 + 9
BLE_LOG_BYTES = 96 * 1024 + 71
UPDATE_LOG_BYTES = 12 * 1024 + 5

USB_ADDRESS = "192.168.244.253"
WLAN_ADDRESS = "10.20.30.117"
WLAN_MAC = "2c:9d:1e:4a:07:5b"
DEFAULT_SSID = "MeetingRoom-5G"

_WORDS = ("frame", "encoder", "queue", "bitrate", "sink", "source", "rtp", "packet",
          "timeout", "retry", "buffer", "display", "hdcp", "audio", "sync", "drop",
          "latency", "resume", "pause", "session", "client", "keyframe", "idr", "gop")


def _fill(seed: str, size: int, make_line) -> bytes:
    """Lines from make_line(rng, index) until size bytes; the last line is cut."""
    rng = random.Random(seed)
    parts = []
    total = 0
    i = 0
    while total < size:
        line = make_line(rng, i).encode("utf-8")
        parts.append(line)
        total += len(line)
        i += 1
    return b"".join(parts)[:size]


def _phrase(rng, n) -> str:
    return " ".join(rng.choice(_WORDS) for _ in range(n))


def _clock(ms: int) -> str:
    s, ms = divmod(ms, 1000)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    return f"{(8 + h) % 24:02d}:{m:02d}:{s:02d}.{ms:03d}"


@functools.lru_cache(maxsize=None)
def video_log() -> bytes:
    levels = "DIIIIWE"

    def line(rng, i):
        tag = rng.choice(("VideoSrc", "Encoder", "RtpSender", "Castor", "HidBridge", "Audio"))
        return (f"2026-03-14 {_clock(i * 37 + rng.randrange(37))} {rng.choice(levels)}/{tag}"
                f"({400 + rng.randrange(60):5d}): {_phrase(rng, rng.randrange(3, 9))}"
                f" val={rng.randrange(100000)}\n")
    return _fill("video_log", VIDEO_LOG_BYTES, line)


@functools.lru_cache(maxsize=None)
def logcat() -> bytes:
    def line(rng, i):
        pid = 300 + rng.randrange(200)
        return (f"03-14 {_clock(i * 11 + rng.randrange(11))} {pid:5d} {pid + rng.randrange(9):5d}"
                f" {rng.choice('VDIIWE')} {rng.choice(('wpa_supplicant', 'Castor', 'MqttExec', 'ble', 'ActivityManager'))}:"
                f" {_phrase(rng, rng.randrange(2, 10))}\n")
    return _fill("logcat", LOGCAT_BYTES, line)


@functools.lru_cache(maxsize=None)
def dmesg() -> bytes:
    def line(rng, i):
        t = i * 0.0173 + rng.random() * 0.01
        return (f"[{t:12.6f}] {rng.choice(('usb 1-1', 'rndis_host', 'wlan', 'ion', 'mmc0', 'cfg80211'))}:"
                f" {_phrase(rng, rng.randrange(2, 8))}\n")
    head = "[    0.000000] Booting Linux on physical CPU 0x0\n[    0.000000] Linux version 4.9.118 (builder@tarn) (gcc version 6.3.1) #1 SMP PREEMPT\n"
    return head.encode() + _fill("dmesg", DMESG_BYTES - len(head), line)


@functools.lru_cache(maxsize=None)
def ble_log() -> bytes:
    def line(rng, i):
        return (f"[{_clock(i * 53)}] ble: {rng.choice(('adv', 'scan', 'conn', 'gatt'))}"
                f" rssi=-{40 + rng.randrange(50)} addr={':'.join(f'{rng.randrange(256):02x}' for _ in range(6))}\n")
    return _fill("ble_log", BLE_LOG_BYTES, line)


@functools.lru_cache(maxsize=None)
def update_log() -> bytes:
    def line(rng, i):
        step = rng.choice(("check package", "verify checksum", "write partition", "sync", "set boot flag"))
        return f"2026-02-{1 + i // 400:02d} {_clock(i * 700)} update: {step} ok ({rng.randrange(1000)} ms)\n"
    return _fill("update_log", UPDATE_LOG_BYTES, line)


def debug_7911() -> bytes:
    rng = random.Random("7911_debug")
    lines = ["7911 debug dump", "chip id: 0x7911, rev B1", "fw: 3.2.14", ""]
    for reg in range(0, 0x200, 0x10):
        values = " ".join(f"{rng.randrange(1 << 32):08x}" for _ in range(4))
        lines.append(f"0x{0x40000000 + reg:08x}: {values}")
    lines += ["", "tx_frames: 182734", "rx_frames: 91", "underflow: 0", ""]
    return "\n".join(lines).encode()


STATUS_INFO = (
    "device_name=TOLV-Dongle-5B07\n"
    "model=TD-200\n"
    "firmware=2.8.31\n"
    "hid_mode=0\n"
    "share_state=idle\n"
    "paired_host=192.168.1.50\n"
    "uptime=28391\n"
).encode()

BUILD_INFO = (
    "BUILD_ID=TD200_2.8.31_20260211\n"
    "BUILD_DATE=2026-02-11 03:12:45 UTC\n"
    "BUILD_HOST=tarn-build-07\n"
    "KERNEL=4.9.118\n"
    "BRANCH=release/2.8\n"
    "COMMIT=4e1b9a07c2d3\n"
).encode()

DONGLE_INFO = (
    "[dongle]\n"
    "sn=TD2002607B5B07\n"
    "mac=" + WLAN_MAC + "\n"
    "usb_ip=" + USB_ADDRESS + "\n"
    "vendor_id=0x2B9D\n"
    "product_id=0x0200\n"
    "hw_version=C\n"
).encode()

WPA_CONF = (
    "ctrl_interface=/var/run/wpa_supplicant\n"
    "update_config=0\n"
    "#host_ip=192.168.1.50\n"
    "#host_port=7382\n"
    "network={\n"
    f'    ssid="{DEFAULT_SSID}"\n'
    '    psk="welcome2tarn"\n'
    "    key_mgmt=WPA-PSK\n"
    "    priority=1\n"
    "    scan_ssid=1\n"
    "}\n"
).encode()


def ifconfig() -> str:
    return (
        "lo        Link encap:Local Loopback  \n"
        "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
        "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"
        "          RX packets:1842 errors:0 dropped:0 overruns:0 frame:0\n"
        "          TX packets:1842 errors:0 dropped:0 overruns:0 carrier:0\n"
        "\n"
        "usb0      Link encap:Ethernet  HWaddr 02:9d:1e:4a:07:5c  \n"
        f"          inet addr:{USB_ADDRESS}  Bcast:192.168.244.255  Mask:255.255.255.0\n"
        "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
        "          RX packets:10293 errors:0 dropped:0 overruns:0 frame:0\n"
        "          TX packets:22871 errors:0 dropped:0 overruns:0 carrier:0\n"
        "\n"
        f"wlan0     Link encap:Ethernet  HWaddr {WLAN_MAC}  \n"
        f"          inet addr:{WLAN_ADDRESS}  Bcast:10.20.30.255  Mask:255.255.255.0\n"
        "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
        "          RX packets:392817 errors:0 dropped:12 overruns:0 frame:0\n"
        "          TX packets:1829301 errors:0 dropped:0 overruns:0 carrier:0\n"
        "\n"
    )


def scan_results() -> str:
    rng = random.Random("scan_results")
    rows = ["bssid / frequency / signal level / flags / ssid"]
    for ssid in (DEFAULT_SSID, "MeetingRoom-2G", "Guest", "TOLV-5G", "printer-direct"):
        bssid = ":".join(f"{rng.randrange(256):02x}" for _ in range(6))
        freq = rng.choice((2412, 2437, 2462, 5180, 5745))
        rows.append(f"{bssid}\t{freq}\t-{35 + rng.randrange(50)}\t[WPA2-PSK-CCMP][ESS]\t{ssid}")
    return "\n".join(rows) + "\n"


def video_source_sysfs() -> dict:
    return {"run_mode": b"1\n", "resolution_h": b"1080\n", "resolution_w": b"1920\n"}

"""The dongle's Wi-Fi client (wpa_supplicant) as wpa_cli sees it: it keeps
the configuration it last loaded, so a changed file only shows up in
"wpa_cli status" after "wpa_cli reconfig"."""

import logging
import re
import threading

from . import content
from .rootfs import PathError

log = logging.getLogger("wifi")

CONF_PATH = "/data/wifi/wpa_supplicant.conf"


def parse_conf(text: str):
    """Returns {"ssid", "key_mgmt", "host_ip"} of the first network block, or
    None when the file is not a usable configuration."""
    if "ctrl_interface=" not in text:
        return None
    m = re.search(r"network=\{(.*?)\n\s*\}", text, re.S)
    if not m:
        return None
    block = m.group(1)
    ssid = re.search(r'^\s*ssid="(.*)"\s*$', block, re.M)
    if not ssid:
        return None
    key_mgmt = re.search(r"^\s*key_mgmt=(\S+)", block, re.M)
    host_ip = re.search(r"^#host_ip=(.*)$", text, re.M)
    return {
        "ssid": ssid.group(1),
        "key_mgmt": key_mgmt.group(1) if key_mgmt else "WPA-PSK",
        "host_ip": host_ip.group(1) if host_ip else "",
    }


class WifiClient:
    def __init__(self, rootfs):
        self.rootfs = rootfs
        self.lock = threading.Lock()
        self.network = None
        self.reconfig_count = 0
        self.scan_requested = False

    def load(self) -> bool:
        try:
            text = self.rootfs.read(CONF_PATH).decode("utf-8", errors="replace")
        except PathError:
            text = ""
        network = parse_conf(text)
        with self.lock:
            if network is None:
                return False
            self.network = network
            return True

    def request(self, cmd: str, args: list) -> str:
        cmd = cmd.lower()
        if cmd in ("reconfig", "reconfigure"):
            ok = self.load()
            with self.lock:
                self.reconfig_count += 1
            log.info("wpa_cli reconfigure: %s", self.network if ok else "FAIL")
            return "OK\n" if ok else "FAIL\n"
        if cmd == "status":
            return self._status()
        if cmd == "scan":
            self.scan_requested = True
            return "OK\n"
        if cmd == "scan_results":
            return content.scan_results()
        if cmd == "ping":
            return "PONG\n"
        if cmd in ("list_networks",):
            with self.lock:
                ssid = self.network["ssid"] if self.network else ""
            rows = "network id / ssid / bssid / flags\n"
            return rows + (f"0\t{ssid}\tany\t[CURRENT]\n" if ssid else "")
        if cmd in ("disconnect", "reconnect", "reassociate", "save_config", "enable_network", "select_network"):
            return "OK\n"
        return "UNKNOWN COMMAND\n"

    def _status(self) -> str:
        with self.lock:
            net = self.network
        if net is None:
            return f"wpa_state=INACTIVE\naddress={content.WLAN_MAC}\n"
        key = "NONE" if net["key_mgmt"] == "NONE" else "WPA2-PSK"
        cipher = "NONE" if key == "NONE" else "CCMP"
        return (
            "bssid=8c:3b:ad:21:7e:40\n"
            "freq=5180\n"
            f"ssid={net['ssid']}\n"
            "id=0\n"
            "mode=station\n"
            f"pairwise_cipher={cipher}\n"
            f"group_cipher={cipher}\n"
            f"key_mgmt={key}\n"
            "wpa_state=COMPLETED\n"
            f"ip_address={content.WLAN_ADDRESS}\n"
            f"address={content.WLAN_MAC}\n"
        )

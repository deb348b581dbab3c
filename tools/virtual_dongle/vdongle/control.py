"""Run-time control channel: one text command per line, one answer line
("OK ..." or "ERR ..."), over a UNIX socket and optionally stdin."""

import logging
import os
import socketserver
import sys
import threading

from .faults import BUSY_CODES, HID_INFO_MODES, HID_VERIFY_MODES, REPLY_MODES

log = logging.getLogger("control")

HELP = (
    "commands: status | reply normal|none|empty|nopayload | delay MS | match [TEXT] | "
    "ftp start|stop | login allow|refuse | rm PATH... | restore | failcmd [TEXT] | "
    "hid dev N|auto | hid ready-after N | hid lose N|off | hid result-polls N | "
    "hid verify normal|silent|badsig | hid rate BYTES_PER_S | hid info all|old|none | "
    "pkg busy 2200|2201 N [DELAY_MS|hex:HEX] | pkg busy off | pkg same-file [NAME...] | "
    "pkg silent-after K|off | pkg drop-after K|off | pkg tls on|off | pkg huge-header [LENGTH]|off | "
    "pkg inject TYPE [HEX] | pkg inject off | pkg flood [SECONDS]|off | help"
)

HUGE_LENGTH = 0x7FFFFFFF
FLOOD_SECONDS = 60


def _count(text: str) -> int:
    value = int(text, 0)
    if value < 0:
        raise ValueError(f"{text}: must not be negative")
    return value


def parse_busy(args) -> dict:
    """"CODE N [DELAY_MS|hex:HEX]" (payload: a 4-byte big-endian delay, 100 ms
    when left out, or raw bytes of any length) or "off"."""
    if args and args[0] == "off":
        return {"pkg_busy_count": 0}
    code, count = int(args[0]), _count(args[1])
    if code not in BUSY_CODES:
        raise ValueError(f"busy code {code}: 2200 or 2201")
    spec = args[2] if len(args) > 2 else "100"
    if spec.startswith("hex:"):
        payload = bytes.fromhex(spec[4:])
    else:
        payload = _count(spec).to_bytes(4, "big")
    return {"pkg_busy_code": code, "pkg_busy_count": count, "pkg_busy_payload": payload}


def parse_inject(args):
    """"TYPE [HEX]": a frame of any type with the given body (empty when left out)."""
    ptype = _count(args[0])
    if ptype > 0xFFFFFFFF:
        raise ValueError(f"type {ptype}: a 32-bit number")
    return ptype, bytes.fromhex(args[1]) if len(args) > 1 else b""


def parse_hid(args) -> dict:
    """The fault changes of "hid ..." (also used for the command-line options)."""
    what, value = args[0], args[1]
    if what == "dev":
        return {"hid_dev_status": None if value == "auto" else int(value)}
    if what == "ready-after":
        return {"hid_ready_after": _count(value)}
    if what == "lose":
        return {"hid_lose_in": 0 if value == "off" else _count(value)}
    if what == "result-polls":
        return {"hid_result_polls": _count(value)}
    if what == "verify":
        if value not in HID_VERIFY_MODES:
            raise ValueError("hid verify " + "|".join(HID_VERIFY_MODES))
        return {"hid_verify": value}
    if what == "rate":
        return {"hid_rate": _count(value)}
    if what == "info":
        if value not in HID_INFO_MODES:
            raise ValueError("hid info " + "|".join(HID_INFO_MODES))
        return {"hid_info": value}
    raise ValueError(f"unknown hid switch {what}")


def parse_pkg(args) -> dict:
    """The fault changes of "pkg ..." (also used for the command-line options)."""
    what, rest = args[0], args[1:]
    if what == "busy":
        return parse_busy(rest)
    if what == "same-file":
        return {"pkg_same_file": list(rest)}
    if what in ("silent-after", "drop-after"):
        key = "pkg_" + what.replace("-", "_")
        return {key: None if rest[0] == "off" else _count(rest[0])}
    if what == "tls":
        if rest[0] not in ("on", "off"):
            raise ValueError("pkg tls on|off")
        return {"pkg_no_tls": rest[0] == "off"}
    if what == "huge-header":
        if rest and rest[0] == "off":
            return {"pkg_huge_header": 0}
        return {"pkg_huge_header": _count(rest[0]) if rest else HUGE_LENGTH}
    if what == "flood":
        if rest and rest[0] == "off":
            return {"pkg_flood_s": 0}
        seconds = _count(rest[0]) if rest else FLOOD_SECONDS
        if seconds == 0:
            raise ValueError("pkg flood SECONDS: at least 1")
        return {"pkg_flood_s": seconds}
    raise ValueError(f"unknown pkg switch {what}")


class Controller:
    def __init__(self, device, hid=None, package=None):
        self.device = device
        self.hid = hid
        self.package = package
        self.lock = threading.Lock()

    def status(self) -> str:
        f = self.device.faults.snapshot()
        missing = [p for p in f.removed_files if not self.device.rootfs.exists(p)]
        if not self.device.ftp_enabled:
            ftp = "off"
        else:
            ftp = "running" if self.device.ftp_running() else "stopped"
        text = (f"reply={f.reply_mode} delay={f.reply_delay_ms} match={f.reply_match!r} "
                f"ftp={ftp} "
                f"login={'refuse' if f.ftp_refuse_login else 'allow'} "
                f"reconfigs={self.device.wifi.reconfig_count} removed={','.join(missing)}")
        if f.fail_cmd:
            text += f" failcmd={f.fail_cmd!r}"
        if self.hid:
            text += " " + self.hid.status_text()
        if self.package:
            text += " " + self.package.status_text()
        return text

    def handle(self, line: str) -> str:
        words = line.strip().split()
        if not words:
            return "ERR empty command"
        cmd, args = words[0].lower(), words[1:]
        with self.lock:
            try:
                return self._dispatch(cmd, args, line.strip())
            except (ValueError, IndexError, OverflowError) as e:
                return f"ERR {e or 'bad arguments'}; {HELP}"

    def _dispatch(self, cmd, args, line):
        dev = self.device
        if cmd == "help":
            return "OK " + HELP
        if cmd == "status":
            return "OK " + self.status()
        if cmd == "reply":
            if args[0] not in REPLY_MODES:
                raise ValueError(f"unknown reply mode {args[0]}")
            dev.faults.update(reply_mode=args[0])
        elif cmd == "delay":
            dev.faults.update(reply_delay_ms=max(0, int(args[0])))
        elif cmd == "match":
            dev.faults.update(reply_match=line.split(None, 1)[1] if args else "")
        elif cmd == "ftp":
            if args[0] == "start":
                dev.ftp_daemon_start("stupid-ftpd", ["-f", "/system/etc/stupid-ftpd.conf"])
            elif args[0] == "stop":
                dev.ftp_daemon_stop()
            else:
                raise ValueError("ftp start|stop")
        elif cmd == "login":
            if args[0] not in ("allow", "refuse"):
                raise ValueError("login allow|refuse")
            dev.faults.update(ftp_refuse_login=args[0] == "refuse")
        elif cmd == "rm":
            if not args:
                raise ValueError("rm PATH...")
            removed, errors = dev.remove_files(args)
            dev.faults.update(removed_files=dev.faults.snapshot().removed_files + removed)
            if errors:
                return "ERR " + "; ".join(errors)
        elif cmd == "restore":
            dev.populate()
            dev.faults.update(removed_files=[])
        elif cmd == "failcmd":
            dev.faults.update(fail_cmd=line.split(None, 1)[1] if args else "")
        elif cmd == "hid":
            dev.faults.update(**parse_hid(args))
        elif cmd == "pkg" and args and args[0] == "inject":
            if args[1:2] == ["off"]:
                dev.faults.take_injections()
            else:
                dev.faults.add_injection(*parse_inject(args[1:]))
        elif cmd == "pkg":
            dev.faults.update(**parse_pkg(args))
        else:
            return f"ERR unknown command {cmd}; {HELP}"
        log.info("control: %s", line)
        return "OK " + self.status()


class _Handler(socketserver.StreamRequestHandler):
    def handle(self):
        for raw in self.rfile:
            answer = self.server.controller.handle(raw.decode("utf-8", errors="replace"))
            self.wfile.write((answer + "\n").encode("utf-8"))
            self.wfile.flush()


class _Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class ControlSocket:
    def __init__(self, controller: Controller, path: str):
        self.path = path
        if os.path.exists(path):
            os.remove(path)  # left over from a killed run
        self.server = _Server(path, _Handler)
        self.server.controller = controller
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.2},
                                       name="control", daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass


def serve_stdin(controller: Controller) -> None:
    """Reads commands from stdin on a daemon thread; answers go to stdout,
    after the READY line."""
    def run():
        for line in sys.stdin:
            if line.strip():
                print(controller.handle(line), flush=True)
    threading.Thread(target=run, name="stdin-control", daemon=True).start()

"""Run-time control channel: one text command per line, one answer line
("OK ..." or "ERR ..."), over a UNIX socket and optionally stdin."""

import logging
import os
import socketserver
import sys
import threading

from .faults import REPLY_MODES

log = logging.getLogger("control")

HELP = (
    "commands: status | reply normal|none|empty|nopayload | delay MS | match [TEXT] | "
    "ftp start|stop | login allow|refuse | rm PATH... | restore | help"
)


class Controller:
    def __init__(self, device):
        self.device = device
        self.lock = threading.Lock()

    def status(self) -> str:
        f = self.device.faults.snapshot()
        missing = [p for p in f.removed_files if not self.device.rootfs.exists(p)]
        return (f"reply={f.reply_mode} delay={f.reply_delay_ms} match={f.reply_match!r} "
                f"ftp={'running' if self.device.ftp_running() else 'stopped'} "
                f"login={'refuse' if f.ftp_refuse_login else 'allow'} "
                f"reconfigs={self.device.wifi.reconfig_count} removed={','.join(missing)}")

    def handle(self, line: str) -> str:
        words = line.strip().split()
        if not words:
            return "ERR empty command"
        cmd, args = words[0].lower(), words[1:]
        with self.lock:
            try:
                return self._dispatch(cmd, args, line.strip())
            except (ValueError, IndexError) as e:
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

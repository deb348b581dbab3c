"""The dongle's command executor: requests {"backTopic","cmd"} arrive
enciphered on the command topic, run in the emulated shell one after
another, and the output goes back enciphered on backTopic."""

import json
import logging
import queue
import threading

from . import codec
from .shell import Shell

log = logging.getLogger("executor")

CMD_TOPIC = "/org/tarn_bus/cmd_executor"


class CommandExecutor:
    def __init__(self, device, peer):
        self.device = device
        self.peer = peer
        self.queue = queue.Queue()
        self.thread = threading.Thread(target=self._worker, name="executor", daemon=True)
        self.timers = []
        peer.add_handler(CMD_TOPIC, self.queue.put)

    def start(self) -> None:
        self.thread.start()

    def stop(self) -> None:
        self.queue.put(None)
        self.thread.join(timeout=5)
        for t in self.timers:
            t.cancel()

    def _worker(self):
        # One at a time, in arrival order, like the dongle's executor.
        while True:
            payload = self.queue.get()
            if payload is None or self.device.stop_event.is_set():
                return
            self._handle(payload)

    def _handle(self, payload: bytes) -> None:
        text = codec.decrypt_payload(payload)
        try:
            request = json.loads(text)
            back_topic = request.get("backTopic")
            cmd = request.get("cmd")
            if not isinstance(cmd, str):
                raise ValueError("no \"cmd\" text")
        except (ValueError, AttributeError) as e:
            log.warning("dropping malformed request %r: %s", text[:200], e)
            self.device.log_command(json.dumps({"error": str(e), "text": text}, ensure_ascii=False))
            return
        log.info("cmd: %s", cmd)
        try:
            output = Shell(self.device).run(cmd)
        except Exception:  # a gap in the emulation must not stop the executor
            log.exception("shell failed on %r", cmd)
            output = "sh: internal error\n"
        self.device.enforce_removed()
        mode, delay_ms = self.device.faults.reply_fault_for(cmd)
        self.device.log_command(json.dumps({"backTopic": back_topic, "cmd": cmd, "reply": mode},
                                           ensure_ascii=False))
        if not isinstance(back_topic, str) or not back_topic or mode == "none":
            return
        if mode == "empty":
            send = lambda: self.peer.publish_text(back_topic, "")
        elif mode == "nopayload":
            send = lambda: self.peer.publish_raw(back_topic, b"")
        else:
            send = lambda: self.peer.publish_text(back_topic, output)
        if delay_ms > 0:
            # Delayed on a timer so later commands still run in order and on time.
            timer = threading.Timer(delay_ms / 1000.0, send)
            timer.daemon = True
            self.timers = [t for t in self.timers if t.is_alive()] + [timer]
            timer.start()
        else:
            send()

"""The dongle's key: presses arrive as {"eventType":"key","eventContext":
"ShortPress"|"LongPress"} on the key-monitor topic. A short press toggles
the screen-sharing state between "ready2share" and "sharing"; each state is
published as {"eventTag":"video","eventContext":STATE} on the key-events
topic, retained, so a client that subscribes later still learns the state
(the initial one is published once the peer is connected). Payloads are
enciphered like every payload."""

import json
import logging
import threading

from . import codec

log = logging.getLogger("keys")

KEY_MONITOR_TOPIC = "org/tarn_bus/key_monitor"
KEY_EVENTS_TOPIC = "org/tarn_bus/key_events"
TOGGLE = {"ready2share": "sharing", "sharing": "ready2share"}


class KeyMonitor:
    def __init__(self, peer, initial_state: str = "ready2share"):
        self.peer = peer
        self.state = initial_state
        self.presses = []  # eventContext of each press, in order
        self._lock = threading.Lock()
        peer.add_handler(KEY_MONITOR_TOPIC, self._on_key)
        threading.Thread(target=self._announce, name="keys", daemon=True).start()

    def _announce(self):
        if self.peer.subscribed.wait(30):
            with self._lock:
                self._publish()

    def _publish(self):
        event = json.dumps({"eventTag": "video", "eventContext": self.state}, separators=(",", ":"))
        self.peer.client.publish(KEY_EVENTS_TOPIC, codec.encrypt_text(event), qos=2, retain=True)
        log.info("key event: %s", event)

    def _on_key(self, payload: bytes) -> None:
        text = codec.decrypt_payload(payload)
        try:
            message = json.loads(text)
        except ValueError:
            log.warning("dropping malformed key message %r", text[:200])
            return
        if not isinstance(message, dict) or message.get("eventType") != "key":
            log.warning("not a key message: %r", text[:200])
            return
        context = message.get("eventContext")
        with self._lock:
            self.presses.append(context)
            if context == "ShortPress":
                self.state = TOGGLE.get(self.state, "ready2share")
                self._publish()
            else:
                log.info("key %s: no state change", context)

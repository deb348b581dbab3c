"""The dongle side's MQTT connection: one MQTT 5 client that dispatches
incoming messages by exact topic to handlers. The command executor uses it;
later services (key events) add their own topics."""

import logging
import socket
import threading

import paho.mqtt.client as mqtt

from . import codec
from .broker import PASSWORD, USER

log = logging.getLogger("mqtt")


class MqttPeer:
    def __init__(self, host: str, port: int):
        self.host = host
        self.port = port
        self.handlers = {}  # topic -> handler(payload bytes)
        self.subscribed = threading.Event()
        self._pending = set()
        self._lock = threading.Lock()
        self._stopping = False
        self.client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
        self.client.username_pw_set(USER, PASSWORD)
        self.client.on_connect = self._on_connect
        self.client.on_subscribe = self._on_subscribe
        self.client.on_message = self._on_message
        self.client.on_disconnect = self._on_disconnect
        self.client.on_socket_open = self._on_socket_open

    def add_handler(self, topic: str, handler) -> None:
        self.handlers[topic] = handler

    def start(self, timeout_s: float = 10.0) -> None:
        self.client.connect(self.host, self.port, keepalive=30, clean_start=True)
        self.client.loop_start()
        if not self.subscribed.wait(timeout_s):
            raise RuntimeError("MQTT peer could not connect and subscribe")

    def stop(self) -> None:
        self._stopping = True
        self.client.disconnect()
        self.client.loop_stop()

    def publish_text(self, topic: str, text: str) -> None:
        self.client.publish(topic, codec.encrypt_text(text), qos=2)

    def publish_raw(self, topic: str, payload: bytes) -> None:
        self.client.publish(topic, payload, qos=2)

    @staticmethod
    def _on_socket_open(client, userdata, sock):
        # Replies are small: without no-delay Nagle holds each QoS 2 step
        # back until the peer's delayed ACK, about 40 ms a round trip.
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except (OSError, AttributeError):
            pass

    def _on_connect(self, client, userdata, flags, rc, properties=None):
        if rc != 0:
            log.error("broker refused the connection: %s", rc)
            return
        log.info("connected to %s:%d", self.host, self.port)
        with self._lock:
            for topic in self.handlers:
                _, mid = client.subscribe(topic, qos=2)
                self._pending.add(mid)

    def _on_subscribe(self, client, userdata, mid, reason_codes, properties=None):
        with self._lock:
            self._pending.discard(mid)
            if not self._pending:
                self.subscribed.set()

    def _on_disconnect(self, client, userdata, rc, properties=None):
        if not self._stopping:
            log.warning("disconnected from broker (%s)", rc)

    def _on_message(self, client, userdata, msg):
        handler = self.handlers.get(msg.topic)
        if handler is None:
            return
        try:
            handler(msg.payload)
        except Exception:
            log.exception("handler for %s failed", msg.topic)

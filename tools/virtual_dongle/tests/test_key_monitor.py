"""The key behaviour on a real broker: short presses toggle the sharing
state, which is published retained on the key-events topic."""

import json
import queue
import unittest

import paho.mqtt.client as mqtt

from tests.helpers import TOOL_DIR  # noqa: F401  (sets the import path)
from vdongle import codec
from vdongle.broker import PASSWORD, USER, Broker
from vdongle.key_monitor import KEY_EVENTS_TOPIC, KEY_MONITOR_TOPIC, KeyMonitor
from vdongle.mqtt_peer import MqttPeer

ADDRESS = "127.0.0.41"


class PcSide:
    """What the program does: a client that presses keys and reads events."""

    def __init__(self, port):
        self.events = queue.Queue()
        self.client = mqtt.Client(client_id="", protocol=mqtt.MQTTv5)
        self.client.username_pw_set(USER, PASSWORD)
        self.client.on_message = lambda c, u, m: self.events.put(json.loads(codec.decrypt_payload(m.payload)))
        self.client.connect(ADDRESS, port, clean_start=True)
        self.client.loop_start()
        self.client.subscribe(KEY_EVENTS_TOPIC, qos=2)

    def press(self, context):
        text = json.dumps({"eventContext": context, "eventType": "key"}, separators=(",", ":"))
        self.client.publish(KEY_MONITOR_TOPIC, codec.encrypt_text(text), qos=2)

    def next_event(self):
        return self.events.get(timeout=5)

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()


class KeyMonitorTest(unittest.TestCase):
    def setUp(self):
        self.broker = Broker(ADDRESS, 0)
        self.broker.start()
        self.addCleanup(self.broker.stop)
        self.peer = MqttPeer(ADDRESS, self.broker.port)
        self.keys = KeyMonitor(self.peer)
        self.peer.start()
        self.addCleanup(self.peer.stop)

    def pc(self):
        pc = PcSide(self.broker.port)
        self.addCleanup(pc.close)
        return pc

    def test_short_presses_toggle_and_late_subscribers_see_the_state(self):
        pc = self.pc()
        self.assertEqual(pc.next_event(), {"eventTag": "video", "eventContext": "ready2share"})
        pc.press("ShortPress")
        self.assertEqual(pc.next_event(), {"eventTag": "video", "eventContext": "sharing"})
        late = self.pc()
        self.assertEqual(late.next_event()["eventContext"], "sharing")
        pc.press("ShortPress")
        self.assertEqual(pc.next_event()["eventContext"], "ready2share")

    def test_long_press_and_malformed_messages_change_nothing(self):
        pc = self.pc()
        self.assertEqual(pc.next_event()["eventContext"], "ready2share")
        pc.press("LongPress")
        pc.client.publish(KEY_MONITOR_TOPIC, codec.encrypt_text("not json"), qos=2)
        pc.press("ShortPress")
        # The only event after the initial one is the short press's.
        self.assertEqual(pc.next_event()["eventContext"], "sharing")
        self.assertEqual(self.keys.presses, ["LongPress", "ShortPress"])


if __name__ == "__main__":
    unittest.main()

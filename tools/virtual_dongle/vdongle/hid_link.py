"""The HID face's transport: a SOCK_SEQPACKET Unix socket standing for the
dongle's raw HID interface. Each message the host writes is one output
report; each message the dongle sends is one 64-byte input report. One host
at a time: a new connection replaces the old one (the host reopens the
device after errors). An optional token bucket throttles what the host
writes to a given number of bytes per second."""

import logging
import os
import selectors
import socket
import threading
import time

log = logging.getLogger("hid")

_RECV_SIZE = 4096  # larger than any report, so an oversized one shows as such


class TokenBucket:
    """Lets `rate` bytes per second through, with a short burst allowance."""

    def __init__(self):
        self.rate = 0
        self.tokens = 0.0
        self.last = time.monotonic()

    def take(self, n: int, rate: int, stop: threading.Event) -> None:
        now = time.monotonic()
        if rate <= 0:
            self.rate = 0
            self.last = now
            return
        # Room for 50 ms of traffic (at least two reports) absorbs scheduling jitter
        # without letting the average run above the rate.
        burst = max(rate * 0.05, 4096)
        if rate != self.rate:
            self.rate, self.tokens = rate, burst
        self.tokens = min(burst, self.tokens + (now - self.last) * rate) - n
        self.last = now
        if self.tokens < 0:
            stop.wait(-self.tokens / rate)


class SeqpacketLink:
    """Serves one host at a time on a SOCK_SEQPACKET socket. handle(view) gets
    each report as a memoryview (valid only during the call) and returns the
    answer bytes or None."""

    def __init__(self, path: str, handle, rate, on_connect=None):
        self.path = path
        self.handle = handle
        self.rate = rate  # callable: current limit in bytes per second
        self.on_connect = on_connect
        self.stop_event = threading.Event()
        self.connections = 0
        self.connected = False
        self._bucket = TokenBucket()
        self._buf = bytearray(_RECV_SIZE)
        if os.path.exists(path):
            os.remove(path)  # left over from a killed run
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(path)
        self.listener.listen(4)
        self.listener.setblocking(False)
        self.thread = threading.Thread(target=self._run, name="hid-link", daemon=True)

    def start(self) -> None:
        self.thread.start()

    def stop(self) -> None:
        self.stop_event.set()
        self.thread.join(timeout=10)
        self.listener.close()
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass

    def _run(self):
        sel = selectors.DefaultSelector()
        sel.register(self.listener, selectors.EVENT_READ, "listen")
        conn = None
        try:
            while not self.stop_event.is_set():
                for key, _ in sel.select(timeout=0.2):
                    if key.data == "listen":
                        try:
                            new, _ = self.listener.accept()
                        except BlockingIOError:
                            continue
                        if conn is not None:
                            log.info("HID host reconnected; the old connection is closed")
                            sel.unregister(conn)
                            conn.close()
                        conn = new
                        conn.setblocking(False)
                        sel.register(conn, selectors.EVENT_READ, "conn")
                        self.connections += 1
                        self.connected = True
                        log.info("HID host connected (%d)", self.connections)
                        if self.on_connect:
                            self.on_connect()
                    elif conn is not None and not self._drain(conn):
                        log.info("HID host closed the device")
                        sel.unregister(conn)
                        conn.close()
                        conn = None
                        self.connected = False
        finally:
            if conn is not None:
                conn.close()
            sel.close()

    def _drain(self, conn) -> bool:
        """Reads every report waiting; False when the host has gone."""
        buf = self._buf
        view = memoryview(buf)
        while not self.stop_event.is_set():
            try:
                n = conn.recv_into(buf)
            except BlockingIOError:
                return True
            except OSError as e:
                log.warning("HID read failed: %s", e)
                return False
            if n == 0:
                return False
            self._bucket.take(n, self.rate(), self.stop_event)
            answer = self.handle(view[:n])
            if answer is not None:
                try:
                    conn.send(answer, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    log.warning("HID host does not read its answers; one dropped")
                except OSError as e:
                    log.warning("HID answer not sent: %s", e)
                    return False
        return True

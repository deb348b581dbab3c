"""The dongle's HID face: answers status requests, reassembles messages from
output reports, checks them (magic, report count, length, sequence) and
hands complete ones to a worker thread; their results show in the response
status of the status reports that follow the message's own answer.

Every complete message (and every malformed one, give-up and mode switch)
is appended to DATA_DIR/hid.log as one JSON line."""

import logging
import queue
import threading
import time

from . import hid_reports as hr
from .hid_link import SeqpacketLink
from .hid_services import HidServices, Outcome

log = logging.getLogger("hid")


class _Partial:
    __slots__ = ("sequence", "type", "data", "count", "received", "offset")

    def __init__(self, first: hr.FirstReport, data: bytearray):
        self.sequence = first.sequence
        self.type = first.type
        self.data = data
        self.count = first.count
        self.received = 1
        self.offset = hr.FIRST_DATA


class HidDongle:
    def __init__(self, device, path: str):
        self.device = device
        self.faults = device.faults
        self.path = path
        self.services = HidServices(device)
        self.lock = threading.Lock()
        # Result state, read by the status reports.
        self.generation = 0
        self.busy = False
        self.response = hr.STATUS_WORKING
        self.extra = b""
        self.hold_polls = 0  # -1: "still working" for good
        # Reassembly, on the link thread only.
        self.expected_sequence = 1
        self.partial = None
        self.skipping = False
        self.messages = 0
        self.mode_switches = []
        self.queue = queue.Queue()
        self.worker = threading.Thread(target=self._work, name="hid-worker", daemon=True)
        self.link = SeqpacketLink(path, self._on_report, lambda: self.faults.snapshot().hid_rate,
                                  on_connect=self._on_connect)

    def start(self) -> None:
        self.worker.start()
        self.link.start()
        log.info("HID face on %s", self.path)

    def stop(self) -> None:
        self.link.stop()
        self.queue.put(None)
        self.worker.join(timeout=10)
        self.services.close()

    def status_text(self) -> str:
        f = self.faults.snapshot()
        switched = ",".join(self.mode_switches) or "none"
        dev = "auto" if f.hid_dev_status is None else str(f.hid_dev_status)
        return (f"hid_conn={int(self.link.connected)} hid_messages={self.messages} mode_switch={switched} "
                f"hid_dev={dev} hid_ready_after={f.hid_ready_after} hid_lose={f.hid_lose_in} "
                f"hid_result_polls={f.hid_result_polls} hid_verify={f.hid_verify} "
                f"hid_rate={f.hid_rate} hid_info={f.hid_info}")

    # --- link thread

    def _on_connect(self):
        # A message the previous connection left half written is gone with it.
        if self.partial is not None:
            self._log_bad(f"message {self.partial.sequence} cut off by a reconnect")
        self.partial = None
        self.skipping = False
        self.device.log_event("hid", {"kind": "connect", "n": self.link.connections})

    def _on_report(self, report):
        n = len(report)
        if n == hr.SHORT_REPORT_SIZE:
            self._short_report(report)
            return None
        if n != hr.OUTPUT_REPORT_SIZE or report[0] != hr.REPORT_ID:
            return self._malformed(f"{n}-byte report with id {report[0]}", skip=True)
        if hr.is_status_request(report):
            return self._status(report[8])
        if hr.is_continuation(report):
            return self._continuation(report)
        return self._first(report)

    def _short_report(self, report):
        mode = hr.MODE_SWITCH.get(report[1]) if report[0] == hr.REPORT_ID else None
        if mode is None or any(report[2:]):
            log.warning("HID: unknown 64-byte report %s", bytes(report[:8]).hex())
            self.device.log_event("hid", {"kind": "unknown-short", "head": bytes(report[:8]).hex()})
            return
        self.mode_switches.append(mode)
        log.info("HID: mode switch to %s requested", mode)
        self.device.log_event("hid", {"kind": "mode-switch", "mode": mode})

    def _status(self, flag: int):
        dev = self.faults.hid_dev_status(count_poll=True)
        with self.lock:
            if flag == 1:
                if self.partial or self.busy or self.hold_polls:
                    log.info("HID: host gave up; pending message and result discarded")
                    self.device.log_event("hid", {"kind": "give-up", "partial": self.partial is not None,
                                                  "busy": self.busy})
                self.partial = None
                self.skipping = False
                self._reset_result()
            free = self.partial is None and not self.busy
            response = self.response
            if free and self.hold_polls:
                response = hr.STATUS_WORKING
                if self.hold_polls > 0:
                    self.hold_polls -= 1
            return hr.input_report(1 if free else 0, dev, response if free else hr.STATUS_WORKING,
                                   self.extra if free and response == hr.STATUS_OK else b"")

    def _reset_result(self):
        self.generation += 1
        self.busy = False
        self.response = hr.STATUS_WORKING
        self.extra = b""
        self.hold_polls = 0

    def _first(self, report):
        if self.partial is not None:
            p = self.partial
            self._log_bad(f"message {p.sequence} ended after {p.received} of {p.count} reports")
            self.partial = None
        self.skipping = False
        first = hr.FirstReport(report)
        problem = first.problem()
        if problem:
            return self._malformed(problem, skip=True)
        if first.type == hr.PING or first.sequence == self.expected_sequence:
            self.expected_sequence = first.sequence + 1
        elif first.sequence == 1 and not self.services.transferring():
            # A new host client starts counting at 1 (another program, or the same
            # device found again); a real dongle would have been re-plugged. Never in
            # the middle of a file transfer: that is a lost message like any other.
            log.info("HID: host sequence restarted at 1 (expected %d)", self.expected_sequence)
            self.expected_sequence = 2
        else:
            self.skipping = first.count > 1
            log.warning("HID: message sequence %d, expected %d: answered as lost",
                        first.sequence, self.expected_sequence)
            self.device.log_event("hid", {"kind": "lost", "seq": first.sequence,
                                          "expected": self.expected_sequence,
                                          "type": hr.TYPE_NAMES.get(first.type, first.type)})
            return hr.input_report(0, self.faults.hid_dev_status(False), hr.STATUS_WORKING, lost=True)
        data = bytearray(first.length)
        k = min(first.length, hr.FIRST_DATA)
        data[:k] = report[hr.HEADER_SIZE:hr.HEADER_SIZE + k]
        partial = _Partial(first, data)
        if first.count == 1:
            return self._complete(partial)
        self.partial = partial
        return None

    def _continuation(self, report):
        p = self.partial
        if p is None:
            if not self.skipping:
                self._log_bad("continuation report without a message")
            return None
        k = min(hr.NEXT_DATA, len(p.data) - p.offset)
        p.data[p.offset:p.offset + k] = report[2:2 + k]
        p.offset += k
        p.received += 1
        if p.received < p.count:
            return None
        self.partial = None
        return self._complete(p)

    def _complete(self, p: _Partial):
        self.messages += 1
        kind = hr.TYPE_NAMES.get(p.type, str(p.type))
        if self.faults.hid_lose_now():
            log.info("HID: message %d (%s) lost (fault)", p.sequence, kind)
            self.device.log_event("hid", {"kind": "lost", "seq": p.sequence, "type": kind, "fault": True})
            return hr.input_report(0, self.faults.hid_dev_status(False), hr.STATUS_WORKING, lost=True)
        dev = self.faults.hid_dev_status(False)
        needed = 2 if p.type in (hr.PING, hr.PROBE) else 5
        with self.lock:
            self._reset_result()
            if dev < needed:
                self.response = hr.STATUS_FAIL
                log.warning("HID: %s message refused, dev_status %d", kind, dev)
                self._log_message(p, len(p.data), Outcome(hr.STATUS_FAIL, error=f"dev_status {dev}"))
                return hr.input_report(1, dev, hr.STATUS_FAIL)
            self.busy = True
            generation = self.generation
        self.queue.put((generation, p))
        return hr.input_report(0, dev, hr.STATUS_WORKING)

    def _malformed(self, why: str, skip: bool):
        """A message that cannot be taken: one failure answer, and the rest of
        its reports are ignored."""
        self._log_bad(why)
        self.partial = None
        self.skipping = skip
        with self.lock:
            self._reset_result()
            self.response = hr.STATUS_FAIL
        return hr.input_report(1, self.faults.hid_dev_status(False), hr.STATUS_FAIL)

    def _log_bad(self, why: str):
        log.warning("HID: malformed message: %s", why)
        self.device.log_event("hid", {"kind": "malformed", "error": why})

    # --- worker thread

    def _work(self):
        while True:
            item = self.queue.get()
            if item is None:
                return
            generation, p = item
            started = time.monotonic()
            try:
                outcome = self.services.handle(p.type, p.data)
            except Exception:  # the dongle keeps answering whatever happens here
                log.exception("HID: message %d failed", p.sequence)
                outcome = Outcome(hr.STATUS_FAIL, error="internal error")
            with self.lock:
                current = generation == self.generation
                if current:
                    self.busy = False
                    self.response = outcome.status
                    self.extra = outcome.extra
                    hold = self.faults.snapshot().hid_result_polls
                    self.hold_polls = -1 if outcome.silent else hold
            if not current:
                outcome.record["discarded"] = True
                log.info("HID: result of message %d discarded (host gave up)", p.sequence)
            outcome.record["ms"] = round((time.monotonic() - started) * 1000)
            self._log_message(p, len(p.data), outcome)

    def _log_message(self, p, length, outcome):
        record = {"kind": hr.TYPE_NAMES.get(p.type, p.type), "seq": p.sequence, "len": length,
                  "status": "silent" if outcome.silent else outcome.status}
        record.update(outcome.record)
        self.device.log_event("hid", record)

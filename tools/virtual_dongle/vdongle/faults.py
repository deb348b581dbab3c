"""Fault switches, shared by the command executor, the FTP server, the HID
face, the package server and the control channel. Plain attributes under one
lock; readers take a snapshot, and the counting switches are decided here
under the same lock so that each message or package sees one consistent
answer."""

import threading
from dataclasses import dataclass, field, replace

REPLY_MODES = ("normal", "none", "empty", "nopayload")
HID_VERIFY_MODES = ("normal", "silent", "badsig")
HID_INFO_MODES = ("all", "old", "none")
BUSY_CODES = (2200, 2201)


@dataclass
class FaultState:
    # normal: output; none: no reply; empty: enciphered empty text;
    # nopayload: a reply message with a zero-length payload.
    reply_mode: str = "normal"
    reply_delay_ms: int = 0
    # Reply faults apply only to commands containing this text ("" = all).
    reply_match: str = ""
    ftp_refuse_login: bool = False
    removed_files: list = field(default_factory=list)
    # Commands (HID runcmd, package Command) containing this text fail ("" = none).
    fail_cmd: str = ""

    # --- HID face
    # Fixed dev_status (None: 5 = ready, or 1 while booting, see hid_ready_after).
    hid_dev_status: object = None
    # dev_status stays 1 until this many status requests have been answered.
    hid_ready_after: int = 0
    hid_polls_seen: int = 0
    # The Nth message from now (1 = the next) is answered as lost; one-shot.
    hid_lose_in: int = 0
    # Every result reads "still working" for this many status polls first.
    hid_result_polls: int = 0
    hid_verify: str = "normal"
    # Bytes per second the host may write (0 = unlimited).
    hid_rate: int = 0
    hid_info: str = "all"

    # --- package server
    # Next pkg_busy_count packages are answered with pkg_busy_code and this payload.
    pkg_busy_code: int = 2200
    pkg_busy_count: int = 0
    pkg_busy_payload: bytes = b""
    pkg_same_file: list = field(default_factory=list)
    # After this many packages (counted from when it was set) nothing is answered any more.
    pkg_silent_after: object = None
    # After this many packages the next one drops the connection; one-shot.
    pkg_drop_after: object = None
    pkg_seen_silent: int = 0
    pkg_seen_drop: int = 0
    pkg_no_tls: bool = False
    # Header length announced in the answer to the next request (0 = off); one-shot.
    pkg_huge_header: int = 0
    # Frames (type, body) sent ahead of the next answer, each once.
    pkg_inject: list = field(default_factory=list)
    # The next request is answered by stray responses (for no request) for this many
    # seconds instead of its answer, or until the host closes; one-shot (0 = off).
    pkg_flood_s: int = 0


class Faults:
    def __init__(self, state: FaultState = None):
        self._lock = threading.Lock()
        self._state = state or FaultState()

    def snapshot(self) -> FaultState:
        with self._lock:
            return replace(self._state, removed_files=list(self._state.removed_files),
                           pkg_same_file=list(self._state.pkg_same_file), pkg_inject=list(self._state.pkg_inject))

    def update(self, **changes) -> None:
        with self._lock:
            for key, value in changes.items():
                if not hasattr(self._state, key):
                    raise AttributeError(key)
                setattr(self._state, key, value)
            # Counting switches count from the moment they are set.
            if "hid_ready_after" in changes:
                self._state.hid_polls_seen = 0
            if "pkg_silent_after" in changes:
                self._state.pkg_seen_silent = 0
            if "pkg_drop_after" in changes:
                self._state.pkg_seen_drop = 0

    @property
    def ftp_refuse_login(self) -> bool:
        with self._lock:
            return self._state.ftp_refuse_login

    def reply_fault_for(self, cmd: str):
        """(mode, delay_ms) that apply to this command."""
        with self._lock:
            s = self._state
            if s.reply_match and s.reply_match not in cmd:
                return "normal", 0
            return s.reply_mode, s.reply_delay_ms

    def command_must_fail(self, cmd: str) -> bool:
        with self._lock:
            return bool(self._state.fail_cmd) and self._state.fail_cmd in cmd

    # --- HID

    def hid_dev_status(self, count_poll: bool) -> int:
        """The dongle's dev_status now; count_poll: a status request is being answered."""
        with self._lock:
            s = self._state
            if count_poll:
                s.hid_polls_seen += 1
            if s.hid_dev_status is not None:
                return s.hid_dev_status
            return 1 if s.hid_polls_seen <= s.hid_ready_after else 5

    def hid_lose_now(self) -> bool:
        """Called once per complete message: True when this one is to be lost."""
        with self._lock:
            s = self._state
            if s.hid_lose_in <= 0:
                return False
            s.hid_lose_in -= 1
            return s.hid_lose_in == 0

    # --- package server

    def add_injection(self, ptype: int, body: bytes) -> None:
        with self._lock:
            self._state.pkg_inject.append((ptype, body))

    def take_injections(self) -> list:
        """The frames to send ahead of the answer that is about to go out."""
        with self._lock:
            frames, self._state.pkg_inject = self._state.pkg_inject, []
            return frames

    def package_action(self):
        """What to do with the package that just arrived: ("drop",), ("silent",),
        ("huge", length), ("flood", seconds), ("busy", code, payload) or ("normal",)."""
        with self._lock:
            s = self._state
            if s.pkg_drop_after is not None:
                s.pkg_seen_drop += 1
                if s.pkg_seen_drop > s.pkg_drop_after:
                    s.pkg_drop_after = None
                    return ("drop",)
            if s.pkg_silent_after is not None:
                s.pkg_seen_silent += 1
                if s.pkg_seen_silent > s.pkg_silent_after:
                    return ("silent",)
            if s.pkg_flood_s:
                seconds, s.pkg_flood_s = s.pkg_flood_s, 0
                return ("flood", seconds)
            if s.pkg_huge_header:
                length, s.pkg_huge_header = s.pkg_huge_header, 0
                return ("huge", length)
            if s.pkg_busy_count > 0:
                s.pkg_busy_count -= 1
                return ("busy", s.pkg_busy_code, s.pkg_busy_payload)
            return ("normal",)

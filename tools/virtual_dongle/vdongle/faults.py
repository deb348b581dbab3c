"""Fault switches, shared by the command executor, the FTP server and the
control channel. Plain attributes under one lock; readers take a snapshot."""

import threading
from dataclasses import dataclass, field, replace

REPLY_MODES = ("normal", "none", "empty", "nopayload")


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


class Faults:
    def __init__(self, state: FaultState = None):
        self._lock = threading.Lock()
        self._state = state or FaultState()

    def snapshot(self) -> FaultState:
        with self._lock:
            return replace(self._state, removed_files=list(self._state.removed_files))

    def update(self, **changes) -> None:
        with self._lock:
            for key, value in changes.items():
                if not hasattr(self._state, key):
                    raise AttributeError(key)
                setattr(self._state, key, value)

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

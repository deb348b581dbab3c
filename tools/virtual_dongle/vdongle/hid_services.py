"""What the dongle does with each complete HID message: information
queries, update commands (shell commands in the emulated shell, file
transfers into the rootfs) and the authentication exchange. Runs on the HID
worker thread, one message at a time."""

import collections
import json
import logging

from . import hid_reports as hr
from .incoming_file import IncomingFile
from .key_exchange import DongleKeyExchange
from .rootfs import PathError
from .shell import Shell

log = logging.getLogger("hid")

REQUEST = b"request"
REQUIRE_DATA = b"require_data"


class Outcome:
    """Result of one message: response status, bytes 48-63, or silence (the
    result never leaves "still working"); record: what the message log shows."""

    __slots__ = ("status", "extra", "silent", "record")

    def __init__(self, status, extra=b"", silent=False, **record):
        self.status = status
        self.extra = extra
        self.silent = silent
        self.record = record


def _ok(extra=b"", **record):
    return Outcome(hr.STATUS_OK, extra, **record)


def _fail(error, **record):
    log.warning("HID: %s", error)
    return Outcome(hr.STATUS_FAIL, error=error, **record)


class HidServices:
    def __init__(self, device):
        self.device = device
        self.faults = device.faults
        self.incoming = None  # IncomingFile of the running transfer
        self.expected_size = 0
        self.exchange = None
        self.chunks = collections.deque()

    def handle(self, mtype: int, data) -> Outcome:
        if mtype in (hr.PING, hr.PROBE):
            return _ok()
        if mtype == hr.GET_INFO:
            return self._get_info(data)
        if mtype == hr.UPDATE_COMMAND:
            return self._update_command(data)
        if mtype == hr.VERIFY_CONTINUE:
            return self._verify_continue(data)
        if mtype == hr.VERIFY:
            return self._verify(data)
        return _fail(f"message type {mtype} is not supported")

    def close(self) -> None:
        if self.incoming:
            self.incoming.abort()
            self.incoming = None

    # --- information fields

    def _get_info(self, data) -> Outcome:
        if len(data) < 4 or bytes(data[:3]) != b"\x04\x01\x03":
            return _fail(f"get-info request {bytes(data[:16]).hex()} not understood")
        field_id = data[3]
        name = hr.INFO_FIELDS.get(field_id)
        mode = self.faults.snapshot().hid_info
        if name is None:
            return _fail(f"get-info: unknown field {field_id}")
        if mode == "none" or (mode == "old" and field_id not in hr.OLD_INFO_FIELDS):
            return _fail(f"get-info: field {name} not answered (info mode {mode})")
        value = self.device.info[name]
        return _ok(hr.info_reply(field_id, value), field=name, value=value)

    # --- update commands

    def _update_command(self, data) -> Outcome:
        head = bytes(data[:16])
        if head.startswith(hr.FRAME_FILEDATA):
            return self._file_data(data)
        if head.startswith(hr.FRAME_SENDFILE):
            return self._file_start(data)
        if head.startswith(hr.FRAME_FILEDONE):
            return self._file_done(data)
        text = hr.c_string(data, 0, len(data))
        if text in (hr.CMD_START, hr.CMD_STOP):
            return _ok(cmd=text.decode())
        if text.startswith(hr.CMD_RUN):
            return self._run(text[len(hr.CMD_RUN):].decode("utf-8", errors="replace"))
        return _fail(f"unknown update command {text[:60]!r}")

    def _run(self, cmd: str) -> Outcome:
        shell = Shell(self.device)
        try:
            output = shell.run(cmd)
        except Exception:  # a gap in the emulation must not stop the dongle
            log.exception("shell failed on %r", cmd)
            output, shell.status = "sh: internal error\n", 1
        self.device.enforce_removed()
        status = shell.status
        if self.faults.command_must_fail(cmd):
            status = status or 1
            output += "(fault: command fails)\n"
        log.info("HID runcmd: %s -> exit %d", cmd, status)
        self.device.log_command(json.dumps({"source": "hid", "cmd": cmd, "exit": status,
                                            "output": output[-2000:]}, ensure_ascii=False))
        record = {"cmd": "runcmd:" + cmd, "exit": status}
        return _ok(**record) if status == 0 else Outcome(hr.STATUS_FAIL, **record)

    def transferring(self) -> bool:
        """A file transfer has started and not ended."""
        return self.incoming is not None

    def _file_start(self, data) -> Outcome:
        try:
            size, _, name = hr.file_frame_fields(data)
        except ValueError as e:
            return _fail(str(e), frame="sendfile")
        if self.incoming:
            log.warning("HID: transfer of %s abandoned by a new sendfile", self.incoming.remote)
            self.close()
        try:
            self.incoming = IncomingFile(self.device, name)
        except PathError as e:
            return _fail(f"sendfile {name}: {e}", frame="sendfile", name=name)
        self.expected_size = size
        return _ok(frame="sendfile", name=self.incoming.remote, size=size)

    def _file_data(self, data) -> Outcome:
        if not self.incoming:
            return _fail("filedata without sendfile", frame="filedata")
        chunk = memoryview(data)[hr.FILEDATA_OFFSET:]
        if self.incoming.size + len(chunk) > self.expected_size:
            name = self.incoming.remote
            self.close()
            return _fail(f"filedata for {name} runs past the announced {self.expected_size} bytes",
                         frame="filedata")
        self.incoming.write(chunk)
        return _ok(frame="filedata", size=len(chunk))

    def _file_done(self, data) -> Outcome:
        if not self.incoming:
            return _fail("filedone without sendfile", frame="filedone")
        try:
            size, checksum, name = hr.file_frame_fields(data)
        except ValueError as e:
            self.close()
            return _fail(str(e), frame="filedone")
        f, self.incoming = self.incoming, None
        problems = []
        if self.device.rootfs.normalize(name) != f.remote:
            problems.append(f"name {name} differs from the announced {f.remote}")
        if size != f.size or size != self.expected_size:
            problems.append(f"size {size} announced, {self.expected_size} at start, {f.size} received")
        if checksum != f.checksum:
            problems.append(f"checksum {checksum} announced, {f.checksum} computed")
        record = {"frame": "filedone", "name": f.remote, "size": f.size, "checksum": f.checksum}
        if problems:
            f.abort()
            return _fail(f"file {f.remote} rejected: " + "; ".join(problems), **record)
        f.commit()
        log.info("HID: stored %s (%d bytes)", f.remote, f.size)
        return _ok(**record)

    # --- authentication

    def _verify_continue(self, data) -> Outcome:
        if bytes(data) != REQUEST:
            return _fail(f"verify-continue with {bytes(data[:32])!r}")
        self.exchange = None
        self.chunks.clear()
        if self.faults.snapshot().hid_verify == "silent":
            log.info("HID: verify request left unanswered (fault)")
            return Outcome(hr.STATUS_WORKING, silent=True, step="request", silent_fault=True)
        self.exchange = DongleKeyExchange()
        return _ok(step="request")

    def _verify(self, data) -> Outcome:
        ex = self.exchange
        if ex is None:
            return _fail("verify message without an opening request")
        data = bytes(data)
        if data == REQUIRE_DATA:
            if not self.chunks:
                return _fail("require_data with nothing left to send", step="require_data")
            step = "require_data"
        elif len(data) == 32 and ex.m0 is None:
            ex.m0 = data
            self.chunks.extend((ex.m1[:16], ex.m1[16:]))
            step = "m0"
        elif len(data) == 64 and ex.m0 is not None:
            good = ex.check_m2(data)
            log.info("HID: host signature %s", "verified" if good else "does NOT verify")
            if not good:
                self.exchange = None
                return _fail("host signature (m2) does not verify", step="m2", host_signature_ok=False)
            m3 = ex.m3(wrong=self.faults.snapshot().hid_verify == "badsig")
            self.chunks.clear()
            self.chunks.extend(m3[i:i + 16] for i in range(0, 64, 16))
            step = "m2"
        else:
            return _fail(f"unexpected verify message of {len(data)} bytes")
        record = {"step": step}
        if step == "m2":
            record["host_signature_ok"] = True
        return _ok(self.chunks.popleft(), **record)

"""Byte layouts of the HID face: the host's 2048-byte output reports (message
reports and status requests), the 64-byte mode-switch report, and the
dongle's 64-byte input reports."""

import struct

OUTPUT_REPORT_SIZE = 2048
INPUT_REPORT_SIZE = 64
SHORT_REPORT_SIZE = 64  # the mode-switch report
REPORT_ID = 1

MAGIC = bytes.fromhex("8a827aa5")  # 0xA57A828A, little-endian
HEADER_SIZE = 40
FIRST_DATA = OUTPUT_REPORT_SIZE - HEADER_SIZE  # 2008
NEXT_DATA = OUTPUT_REPORT_SIZE - 2  # 2046
MAX_MESSAGE = 2097120  # the host refuses 2097121 and more

# Message types.
PING = 3
GET_INFO = 4
UPDATE_COMMAND = 6
PROBE = 7
VERIFY = 8
VERIFY_CONTINUE = 10
TYPE_NAMES = {PING: "ping", GET_INFO: "get-info", UPDATE_COMMAND: "update", PROBE: "probe",
              VERIFY: "verify", VERIFY_CONTINUE: "verify-continue"}

# Response status in the input report.
STATUS_WORKING = 0
STATUS_OK = 1
STATUS_FAIL = 2

# Input report offsets.
ANSWER_OK = 1  # byte 1 of a message's answer; anything else with byte 2 == LOST_MARK = lost
LOST_MARK = 108
OFF_FLAGS = 16
OFF_DEV_STATUS = 17
OFF_RESPONSE = 32
OFF_EXTRA = 48  # 16 bytes: verify data (48-63), information reply (50-63)
EXTRA_SIZE = 16

# Information fields (get-info).
INFO_FIELDS = {4: "version", 5: "date", 6: "time", 21: "new_version", 22: "new_date", 23: "new_time"}
OLD_INFO_FIELDS = (4, 5, 6)
INFO_VALUE_MAX = 8

# Mode-switch report byte 1.
MODE_SWITCH = {1: "cohid", 2: "socket"}


def reports_for(n: int) -> int:
    """Number of output reports of an n-byte message."""
    if n <= FIRST_DATA:
        return 1
    return 1 + -(-(n - FIRST_DATA) // NEXT_DATA)


def is_status_request(report) -> bool:
    return report[0] == REPORT_ID and report[1] == 0 and report[2] == 0 and report[3] == 0 \
        and report[4:8] == MAGIC


def is_continuation(report) -> bool:
    return report[0] == REPORT_ID and report[1] == 0xFF


class FirstReport:
    """Header fields of a message's first report."""

    __slots__ = ("count", "magic_ok", "length", "sequence", "limit_ms", "type")

    def __init__(self, report):
        self.count = int.from_bytes(report[1:4], "big")
        self.magic_ok = report[4:8] == MAGIC
        self.length, self.sequence = struct.unpack_from("<II", report, 8)
        self.limit_ms, self.type = struct.unpack_from("<II", report, 24)

    def problem(self):
        """Why the header cannot start a message, or None."""
        if not self.magic_ok:
            return "bad magic"
        if self.length == 0 or self.length > MAX_MESSAGE:
            return f"bad data length {self.length}"
        if self.count != reports_for(self.length):
            return f"{self.count} reports announced for {self.length} bytes (want {reports_for(self.length)})"
        return None


def input_report(flags: int, dev_status: int, response: int, extra: bytes = b"", lost: bool = False) -> bytes:
    """One 64-byte input report."""
    r = bytearray(INPUT_REPORT_SIZE)
    r[0] = REPORT_ID
    r[1] = 0 if lost else ANSWER_OK
    r[2] = LOST_MARK
    r[OFF_FLAGS] = flags
    r[OFF_DEV_STATUS] = dev_status & 0xFF
    struct.pack_into("<I", r, OFF_RESPONSE, response & 0xFFFFFFFF)
    if extra:
        r[OFF_EXTRA:OFF_EXTRA + len(extra)] = extra
    return bytes(r)


def info_reply(field_id: int, value: str) -> bytes:
    """Bytes 48-63 of the final report of a get-info request."""
    extra = bytearray(EXTRA_SIZE)
    extra[50 - OFF_EXTRA:55 - OFF_EXTRA] = bytes((GET_INFO, 1, 0x04, 0x01, field_id))
    raw = value.encode("utf-8")[:INFO_VALUE_MAX]
    extra[56 - OFF_EXTRA:56 - OFF_EXTRA + len(raw)] = raw
    return bytes(extra)


# --- update command frames (type 6 payloads)

CMD_START = b"start update:"
CMD_STOP = b"stop update:"
CMD_RUN = b"runcmd:"
FRAME_SENDFILE = b"sendfile:"
FRAME_FILEDATA = b"filedata:"
FRAME_FILEDONE = b"filedone:"
FILEDATA_OFFSET = 10


def c_string(data, offset: int = 0, limit: int = 4096) -> bytes:
    """Bytes from offset up to the first zero byte, the end, or limit bytes."""
    end = data.find(b"\0", offset, offset + limit)
    return bytes(data[offset:end if end >= 0 else offset + limit])


def file_frame_fields(data):
    """(size, checksum, remote name) of a sendfile/filedone frame."""
    if len(data) < 33:
        raise ValueError(f"file frame of {len(data)} bytes is too short")
    size, checksum = struct.unpack_from("<II", data, 16)
    name = c_string(data, 32).decode("utf-8", errors="replace")
    return size, checksum, name

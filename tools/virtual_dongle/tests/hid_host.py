"""The host's side of the HID face, written from the protocol for the tests:
2048-byte output reports, 64-byte input reports, one seqpacket message each."""

import socket
import struct
import time

MAGIC = 0xA57A828A
PING, GET_INFO, UPDATE, PROBE, VERIFY, VERIFY_CONTINUE = 3, 4, 6, 7, 8, 10


def status_request(flag: int) -> bytes:
    r = bytearray(b"\xf6" * 2048)
    r[0:4] = b"\x01\x00\x00\x00"
    struct.pack_into("<I", r, 4, MAGIC)
    r[8] = flag
    return bytes(r)


def message_reports(data: bytes, mtype: int, sequence: int, limit_ms: int = 3000, count=None, magic=MAGIC):
    n = len(data)
    reports = []
    first = bytearray(2048)
    total = 1 if n <= 2008 else 1 + (n - 2008 + 2045) // 2046
    first[0] = 1
    first[1:4] = (total if count is None else count).to_bytes(3, "big")
    struct.pack_into("<IIIQIIII", first, 4, magic, n, sequence, 0, limit_ms, mtype, 0xFFFFFFFF, 0)
    first[40:40 + min(n, 2008)] = data[:2008]
    reports.append(bytes(first))
    for off in range(2008, n, 2046):
        r = bytearray(2048)
        r[0], r[1] = 1, 0xFF
        chunk = data[off:off + 2046]
        r[2:2 + len(chunk)] = chunk
        reports.append(bytes(r))
    return reports


class Input:
    def __init__(self, raw: bytes):
        assert len(raw) == 64, len(raw)
        self.raw = raw
        self.id = raw[0]
        self.lost = raw[1] != 1 and raw[2] == 108
        self.flags = raw[16]
        self.dev = struct.unpack_from("<b", raw, 17)[0]
        self.response = struct.unpack_from("<I", raw, 32)[0]
        self.extra = raw[48:64]


class HidHost:
    def __init__(self, path: str, timeout: float = 10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.sequence = 1

    def close(self):
        self.sock.close()

    def read(self) -> Input:
        return Input(self.sock.recv(4096))

    def no_answer(self, wait_s: float = 0.3) -> bool:
        self.sock.settimeout(wait_s)
        try:
            self.sock.recv(4096)
            return False
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(10.0)

    def status(self, flag: int = 0) -> Input:
        self.sock.send(status_request(flag))
        return self.read()

    def send_raw(self, reports) -> None:
        for r in reports:
            self.sock.send(r)

    def message(self, data: bytes, mtype: int, sequence=None) -> Input:
        """Writes one message and reads its answer."""
        if mtype == PING:
            self.sequence = 1
        seq = self.sequence if sequence is None else sequence
        self.sequence = seq + 1
        self.send_raw(message_reports(data, mtype, seq))
        return self.read()

    def wait_result(self, limit_s: float = 10.0):
        """Polls until the result is there: the final report, or the failing one."""
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            r = self.status()
            if r.flags & 1 and r.response != 0:
                return r
            time.sleep(0.001)
        self.status(1)
        return None

    def command(self, data: bytes, mtype: int, limit_s: float = 10.0):
        """Waits for a ready, empty buffer, sends, returns the final report (or None)."""
        r = self.status()
        assert r.dev >= 5 and r.flags & 1, (r.dev, r.flags)
        answer = self.message(data, mtype)
        assert not answer.lost
        return self.wait_result(limit_s)

    def update(self, text: bytes):
        return self.command(text + b"\0", UPDATE)

    def send_file(self, content: bytes, remote: str, checksum=None, size=None, frame=2086912):
        """sendfile / filedata... / filedone; returns the final report of the first failing frame
        or of filedone."""
        name = remote.encode()
        start = bytearray(33 + len(name))
        start[:9] = b"sendfile:"
        struct.pack_into("<I", start, 16, len(content) if size is None else size)
        start[32:32 + len(name)] = name
        r = self.command(bytes(start), UPDATE)
        if r is None or r.response != 1:
            return r
        for off in range(0, len(content), frame):
            chunk = content[off:off + frame]
            r = self.command(b"filedata:\0" + chunk, UPDATE)
            if r is None or r.response != 1:
                return r
        done = bytearray(start)
        done[:9] = b"filedone:"
        struct.pack_into("<II", done, 16, len(content) if size is None else size,
                         (sum(content) & 0xFFFFFFFF) if checksum is None else checksum)
        return self.command(bytes(done), UPDATE)

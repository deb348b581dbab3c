"""Package frames of the dongle's package server: a 16-byte header of four
big-endian 32-bit words (sequence, type, reserved, length) and a body."""

import struct

HEADER = struct.Struct(">IIII")
HEADER_SIZE = HEADER.size

QUERY = 0
RESPONSE = 1
FILE = 2
COMMAND = 3
TYPE_NAMES = {QUERY: "query", RESPONSE: "response", FILE: "file", COMMAND: "command"}

FILE_START = 0
FILE_CONTENT = 1
FILE_END = 2
FILE_OPS = {FILE_START: "start", FILE_CONTENT: "content", FILE_END: "end"}

# Result codes the server sends.
OK = 0
BUSY_RETRY = 2200
BUSY_NEXT = 2201
RUN_COMMAND_FAIL = 3100
REMOTE_FILE_VERIFY_FAIL = 3101
REMOTE_FILE_OPEN_FAIL = 3102
REMOTE_FILE_WRITE_FAIL = 3103
REMOTE_PARSE_FAIL = 3104
QUERY_NOT_SUPPORTED = 3105
SAME_FILE = 3106


def parse_header(raw):
    """(sequence, type, reserved, length)."""
    return HEADER.unpack_from(raw)


def header(sequence: int, ptype: int, length: int, reserved: int = 0) -> bytes:
    return HEADER.pack(sequence & 0xFFFFFFFF, ptype, reserved, length)


def response(sequence: int, request_sequence: int, code: int, payload: bytes = b"") -> bytes:
    """A whole Response frame."""
    body = struct.pack(">Ii", request_sequence & 0xFFFFFFFF, code) + payload
    return header(sequence, RESPONSE, len(body)) + body


def parse_file_body(body):
    """(operation, name, data view) of a File body; ValueError when too short."""
    if len(body) < 8:
        raise ValueError(f"file body of {len(body)} bytes")
    operation, name_len = struct.unpack_from(">II", body)
    if len(body) < 8 + name_len:
        raise ValueError(f"file name of {name_len} bytes announced in a {len(body)}-byte body")
    name = bytes(body[8:8 + name_len]).decode("utf-8", errors="replace")
    return operation, name, memoryview(body)[8 + name_len:]


def delay_payload(ms: int) -> bytes:
    return struct.pack(">I", ms)

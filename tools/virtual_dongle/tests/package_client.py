"""The host's side of the package server, written from the protocol for the
tests: TLS, 16-byte big-endian headers, requests numbered from 0."""

import json
import os
import socket
import ssl
import struct

from tests.helpers import TOOL_DIR

CA_CERT = os.path.join(TOOL_DIR, "..", "..", "tests", "fixtures", "farrow", "test_ca_cert.pem")
QUERY, RESPONSE, FILE, COMMAND = 0, 1, 2, 3
START, CONTENT, END = 0, 1, 2


def recv_exact(sock, n: int) -> bytes:
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise ConnectionError("closed")
        buf += chunk
    return bytes(buf)


def file_body(op: int, name: str, data: bytes = b"") -> bytes:
    raw = name.encode()
    return struct.pack(">II", op, len(raw)) + raw + data


def size_md5(size: int, md5: str) -> bytes:
    return json.dumps({"fileSize": str(size), "md5": md5}, separators=(",", ":"), sort_keys=True).encode()


class Response:
    def __init__(self, sequence, request_sequence, code, payload):
        self.sequence = sequence
        self.request_sequence = request_sequence
        self.code = code
        self.payload = payload


class PackageClient:
    def __init__(self, address: str, port: int, timeout: float = 10.0):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.load_verify_locations(CA_CERT)  # the certificate must chain to the test CA and name the address
        raw = socket.create_connection((address, port), timeout=timeout)
        self.sock = ctx.wrap_socket(raw, server_hostname=address)
        self.sequence = 0

    def close(self):
        self.sock.close()

    def send(self, ptype: int, body: bytes) -> int:
        seq = self.sequence
        self.sequence += 1
        self.sock.sendall(struct.pack(">IIII", seq, ptype, 0, len(body)) + body)
        return seq

    def read(self) -> Response:
        seq, ptype, reserved, length = struct.unpack(">IIII", recv_exact(self.sock, 16))
        assert (ptype, reserved) == (RESPONSE, 0), (ptype, reserved)
        body = recv_exact(self.sock, length)
        request_sequence, code = struct.unpack_from(">Ii", body)
        return Response(seq, request_sequence, code, body[8:])

    def request(self, ptype: int, body: bytes) -> Response:
        seq = self.send(ptype, body)
        r = self.read()
        assert r.request_sequence == seq, (r.request_sequence, seq)
        return r

    def query(self, field: str) -> Response:
        return self.request(QUERY, json.dumps({"field": field}, separators=(",", ":")).encode())

    def command(self, text: str) -> Response:
        return self.request(COMMAND, text.encode())

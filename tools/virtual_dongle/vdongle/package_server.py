"""The dongle's package server: TLS over TCP on the dongle address. Each
request package (Query, Command, File) is answered with one Response package
carrying the request's sequence number and a result code; the server numbers
its own packages with a counter per connection. Every package is appended to
DATA_DIR/package.log as one JSON line, every command to commands.log too."""

import hashlib
import json
import logging
import os
import socket
import ssl
import threading
import time

from . import package_wire as pw
from .incoming_file import IncomingFile
from .rootfs import PathError
from .shell import Shell

log = logging.getLogger("package")

MAX_BODY = 64 * 1024 * 1024  # far above the 1 MiB chunks; a bigger announcement ends the connection
_HANDSHAKE_TIMEOUT_S = 15


class _Closed(Exception):
    pass


def _recv_exact(sock, view) -> None:
    while len(view):
        n = sock.recv_into(view, len(view))
        if n == 0:
            raise _Closed()
        view = view[n:]


class PackageServer:
    def __init__(self, device, address: str, port: int, cert_path: str, key_path: str):
        self.device = device
        self.faults = device.faults
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert_path, key_path)
        self.listener = socket.create_server((address, port))
        self.listener.settimeout(0.2)
        self.address = address
        self.port = self.listener.getsockname()[1]
        self.stop_event = threading.Event()
        self.lock = threading.Lock()
        self.connections = set()
        self.accepted = 0
        self.thread = threading.Thread(target=self._accept_loop, name="package-accept", daemon=True)

    def start(self) -> None:
        self.thread.start()
        log.info("package server on %s:%d", self.address, self.port)

    def stop(self) -> None:
        self.stop_event.set()
        self.thread.join(timeout=10)
        self.listener.close()
        with self.lock:
            conns = list(self.connections)
        for s in conns:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def status_text(self) -> str:
        f = self.faults.snapshot()
        busy = (f"{f.pkg_busy_code}x{f.pkg_busy_count}:{f.pkg_busy_payload.hex()}"
                if f.pkg_busy_count else "off")
        silent = "off" if f.pkg_silent_after is None else str(f.pkg_silent_after)
        drop = "off" if f.pkg_drop_after is None else str(f.pkg_drop_after)
        return (f"pkg_conns={len(self.connections)} pkg_busy={busy} pkg_same_file={','.join(f.pkg_same_file)} "
                f"pkg_silent_after={silent} pkg_drop_after={drop} pkg_tls={'off' if f.pkg_no_tls else 'on'} "
                f"pkg_huge_header={f.pkg_huge_header or 'off'} pkg_inject={len(f.pkg_inject)} "
                f"pkg_flood={f.pkg_flood_s or 'off'}")

    def _accept_loop(self):
        while not self.stop_event.is_set():
            try:
                raw, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._serve, args=(raw, peer), name=f"package-{self.accepted}",
                             daemon=True).start()

    def _serve(self, raw, peer):
        with self.lock:
            self.connections.add(raw)
        try:
            log.info("package client %s:%d connected", *peer)
            if self.faults.snapshot().pkg_no_tls:
                log.info("no TLS handshake for %s:%d (fault)", *peer)
                self.device.log_event("package", {"kind": "connect", "tls": False})
                while raw.recv(65536):  # hold it until the client gives up
                    pass
                return
            raw.settimeout(_HANDSHAKE_TIMEOUT_S)
            try:
                conn = self.context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log.warning("TLS handshake with %s:%d failed: %s", *peer, e)
                return
            conn.settimeout(None)
            with self.lock:
                self.connections.add(conn)
            self.device.log_event("package", {"kind": "connect", "tls": True})
            try:
                _Connection(self, conn).run()
            finally:
                with self.lock:
                    self.connections.discard(conn)
                conn.close()
        except OSError as e:
            log.info("package connection %s:%d: %s", *peer, e)
        finally:
            with self.lock:
                self.connections.discard(raw)
            raw.close()
            log.info("package client %s:%d gone", *peer)


class _Connection:
    def __init__(self, server: PackageServer, sock):
        self.server = server
        self.device = server.device
        self.faults = server.faults
        self.sock = sock
        self.sequence = 0
        self.transfers = {}  # remote name -> (IncomingFile, expected size or None, expected md5 or None)
        self.body = bytearray(64 * 1024)

    def run(self):
        head = bytearray(pw.HEADER_SIZE)
        try:
            while True:
                _recv_exact(self.sock, memoryview(head))
                req_seq, ptype, _, length = pw.parse_header(head)
                if length > MAX_BODY:
                    log.warning("package of %d bytes announced; connection closed", length)
                    self.device.log_event("package", {"kind": "too-large", "seq": req_seq, "len": length})
                    return
                if length > len(self.body):
                    self.body = bytearray(length)
                body = memoryview(self.body)[:length]
                _recv_exact(self.sock, body)
                if not self._dispatch(req_seq, ptype, body):
                    return
        except (_Closed, ConnectionError, ssl.SSLError, OSError) as e:
            if not isinstance(e, _Closed):
                log.info("package connection ended: %s", e)
        finally:
            for f, _, _ in self.transfers.values():
                log.warning("transfer of %s not finished; discarded", f.remote)
                f.abort()

    def _injections(self) -> bytes:
        """Frames queued by "pkg inject", numbered like every package the server sends."""
        out = b""
        for ptype, body in self.faults.take_injections():
            out += pw.header(self.sequence, ptype, len(body)) + body
            self.device.log_event("package", {"kind": "inject", "seq": self.sequence, "type": ptype,
                                              "len": len(body)})
            self.sequence = (self.sequence + 1) & 0xFFFFFFFF
        return out

    def _send(self, req_seq, code, payload=b""):
        ahead = self._injections()
        self.sock.sendall(ahead + pw.response(self.sequence, req_seq, code, payload))
        self.sequence = (self.sequence + 1) & 0xFFFFFFFF

    def _dispatch(self, req_seq, ptype, body) -> bool:
        """Handles one package; False ends the connection."""
        kind = pw.TYPE_NAMES.get(ptype, str(ptype))
        record = {"kind": kind, "seq": req_seq, "len": len(body)}
        if ptype not in (pw.QUERY, pw.FILE, pw.COMMAND):
            log.warning("package type %d dropped", ptype)
            record["dropped"] = True
            self.device.log_event("package", record)
            return True
        action = self.faults.package_action()
        if action[0] == "drop":
            record["fault"] = "drop"
            self.device.log_event("package", record)
            log.info("connection dropped at package %d (fault)", req_seq)
            return False
        if action[0] == "silent":
            record["fault"] = "silent"
            self.device.log_event("package", record)
            return True
        if action[0] == "huge":
            record["fault"] = "huge-header"
            self.device.log_event("package", record)
            # A header announcing far more than follows; the client must not trust it.
            ahead = self._injections()
            self.sock.sendall(ahead + pw.header(self.sequence, pw.RESPONSE, action[1]) +
                              req_seq.to_bytes(4, "big") + bytes(4))
            self.sequence = (self.sequence + 1) & 0xFFFFFFFF
            return True
        if action[0] == "flood":
            record["fault"] = "flood"
            self.device.log_event("package", record)
            return self._flood(req_seq, action[1])
        busy = action[0] == "busy"
        if busy and action[1] == pw.BUSY_RETRY:
            # Not taken: the client sends the same package again.
            record.update(fault="busy", code=action[1])
            self.device.log_event("package", record)
            self._send(req_seq, action[1], action[2])
            return True
        if ptype == pw.QUERY:
            code, payload = self._query(body, record)
        elif ptype == pw.COMMAND:
            code, payload = self._command(body, record)
        else:
            code, payload = self._file(body, record)
        if busy:
            # Taken, and the client is told to wait before its next package.
            record["fault"] = "busy"
            code, payload = action[1], action[2]
        record["code"] = code
        self.device.log_event("package", record)
        self._send(req_seq, code, payload)
        return True

    def _flood(self, req_seq, seconds) -> bool:
        """Stray responses (answers to no request the host made) instead of the answer,
        until the time is up or the host closes; False ends the connection."""
        stray = (req_seq + 0x40000000) & 0xFFFFFFFF
        deadline = time.monotonic() + seconds
        sent = 0
        try:
            while time.monotonic() < deadline and not self.server.stop_event.is_set():
                batch = b""
                for _ in range(256):
                    batch += pw.response(self.sequence, stray, pw.OK, b"stray")
                    self.sequence = (self.sequence + 1) & 0xFFFFFFFF
                self.sock.sendall(batch)
                sent += 256
        except OSError as e:
            log.info("flood of %d stray responses ended by the host: %s", sent, e)
            self.device.log_event("package", {"kind": "flood-end", "sent": sent, "closed": True})
            return False
        log.info("flood of %d stray responses ended after %d s", sent, seconds)
        self.device.log_event("package", {"kind": "flood-end", "sent": sent, "closed": False})
        return True

    # --- requests

    def _query(self, body, record):
        try:
            request = json.loads(bytes(body).decode("utf-8"))
            field = request["field"]
        except (ValueError, KeyError, TypeError) as e:
            return pw.REMOTE_PARSE_FAIL, f"bad query: {e}".encode()
        record["field"] = field
        info = self.device.info
        if field == "macAddr":
            return pw.OK, info["mac"].encode()
        if field == "buildInfo":
            build = {k: info[k] for k in ("new_date", "new_time", "new_version")}
            return pw.OK, json.dumps(build, separators=(",", ":"), sort_keys=True).encode()
        return pw.QUERY_NOT_SUPPORTED, f"query field {field!r} not supported".encode()

    def _command(self, body, record):
        cmd = bytes(body).decode("utf-8", errors="replace")
        shell = Shell(self.device)
        try:
            output = shell.run(cmd)
        except Exception:  # a gap in the emulation must not end the connection
            log.exception("shell failed on %r", cmd)
            output, shell.status = "sh: internal error\n", 1
        self.device.enforce_removed()
        status = shell.status
        if self.faults.command_must_fail(cmd):
            status = status or 1
            output += "(fault: command fails)\n"
        log.info("package command: %s -> exit %d", cmd, status)
        record.update(cmd=cmd, exit=status)
        self.device.log_command(json.dumps({"source": "package", "cmd": cmd, "exit": status,
                                            "output": output[-2000:]}, ensure_ascii=False))
        return (pw.OK if status == 0 else pw.RUN_COMMAND_FAIL), output.encode("utf-8")

    def _file(self, body, record):
        try:
            op, name, data = pw.parse_file_body(body)
        except ValueError as e:
            return pw.REMOTE_PARSE_FAIL, str(e).encode()
        record.update(op=pw.FILE_OPS.get(op, op), name=name)
        if op == pw.FILE_START:
            return self._file_start(name, data, record)
        if op == pw.FILE_CONTENT:
            entry = self.transfers.get(name)
            if entry is None:
                return pw.REMOTE_FILE_OPEN_FAIL, f"{name}: no transfer started".encode()
            try:
                entry[0].write(data)
            except OSError as e:
                entry[0].abort()
                del self.transfers[name]
                return pw.REMOTE_FILE_WRITE_FAIL, f"{name}: {e}".encode()
            return pw.OK, b""
        if op == pw.FILE_END:
            return self._file_end(name, data, record)
        return pw.REMOTE_PARSE_FAIL, f"file operation {op} unknown".encode()

    @staticmethod
    def _size_md5(data):
        """(size or None, md5 or None) from a Start/End JSON body; ValueError when malformed."""
        if not len(data):
            return None, None
        doc = json.loads(bytes(data).decode("utf-8"))
        if not isinstance(doc, dict):
            raise ValueError("not a JSON object")
        size = doc.get("fileSize")
        md5 = doc.get("md5")
        if size is not None and not (isinstance(size, str) and size.isdigit()):
            raise ValueError(f"fileSize {size!r} is not a text of digits")
        if md5 is not None and not isinstance(md5, str):
            raise ValueError("md5 is not a text")
        # The digest is compared as sent, as the dongle does: upper-case digits do not match.
        return (int(size) if size is not None else None), (md5 if md5 else None)

    def _file_start(self, name, data, record):
        try:
            size, md5 = self._size_md5(data)
        except ValueError as e:
            return pw.REMOTE_PARSE_FAIL, f"{name}: bad start: {e}".encode()
        record.update(size=size, md5=md5)
        if name in self.transfers:
            log.warning("transfer of %s restarted", name)
            self.transfers.pop(name)[0].abort()
        remote = self.device.rootfs.normalize(name)
        if name in self.faults.snapshot().pkg_same_file or remote in self.faults.snapshot().pkg_same_file:
            return pw.SAME_FILE, b""
        if md5 and size is not None and self._same_content(remote, size, md5):
            return pw.SAME_FILE, b""
        try:
            f = IncomingFile(self.device, name, want_md5=True)
        except PathError as e:
            return pw.REMOTE_FILE_OPEN_FAIL, str(e).encode()
        self.transfers[name] = (f, size, md5)
        return pw.OK, b""

    def _same_content(self, remote, size, md5) -> bool:
        try:
            host = self.device.rootfs.resolve(remote)
            if not os.path.isfile(host) or os.path.getsize(host) != size:
                return False
            h = hashlib.md5()
            with open(host, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            return h.hexdigest() == md5
        except (OSError, PathError):
            return False

    def _file_end(self, name, data, record):
        entry = self.transfers.pop(name, None)
        if entry is None:
            return pw.REMOTE_FILE_OPEN_FAIL, f"{name}: no transfer started".encode()
        f, start_size, start_md5 = entry
        try:
            size, md5 = self._size_md5(data)
        except ValueError as e:
            f.abort()
            return pw.REMOTE_PARSE_FAIL, f"{name}: bad end: {e}".encode()
        actual_md5 = f.md5()
        record.update(size=f.size, md5=actual_md5)
        problems = []
        for label, want in (("end", size), ("start", start_size)):
            if want is not None and want != f.size:
                problems.append(f"size {want} at {label}, {f.size} received")
        for label, want in (("end", md5), ("start", start_md5)):
            if want is not None and want != actual_md5:
                problems.append(f"md5 {want} at {label}, {actual_md5} received")
        if size is None:
            problems.append("no fileSize at end")
        if problems:
            f.abort()
            text = "; ".join(problems)
            record["error"] = text
            log.warning("file %s rejected: %s", name, text)
            return pw.REMOTE_FILE_VERIFY_FAIL, text.encode()
        try:
            f.commit()
        except OSError as e:
            f.abort()
            return pw.REMOTE_FILE_WRITE_FAIL, f"{name}: {e}".encode()
        log.info("stored %s (%d bytes)", f.remote, f.size)
        return pw.OK, b""

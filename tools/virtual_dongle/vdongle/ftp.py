"""The dongle's FTP daemon: a real pyftpdlib server over the rootfs folder,
anonymous and read-only, passive mode. It can be stopped and started again
like the dongle's daemon (by the shell's restart commands or a fault), and a
transfer can be cut as if the dongle lost power in the middle of it."""

import logging
import socket
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FileProducer, FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

log = logging.getLogger("ftp")


class _Authorizer(DummyAuthorizer):
    def __init__(self, faults):
        super().__init__()
        self.faults = faults

    def validate_authentication(self, username, password, handler):
        if self.faults.ftp_refuse_login:
            raise AuthenticationFailed("Login incorrect.")
        super().validate_authentication(username, password, handler)


class _CutFile:
    """The file being served, but only `limit` bytes of it: when more is
    asked for, both of the session's connections are shut down (the peer sees
    the data end and then the control connection close without a reply)."""

    def __init__(self, f, limit: int, handler):
        self._f = f
        self._left = limit
        self._handler = handler

    def read(self, size=-1):
        if self._left <= 0:
            self._handler.drop_session()
            return b""
        data = self._f.read(self._left if size is None or size < 0 else min(size, self._left))
        self._left -= len(data)
        return data

    def __getattr__(self, name):
        return getattr(self._f, name)


def _handler_class(authorizer, faults):
    class DongleFtpHandler(FTPHandler):
        def ftp_RETR(self, file):
            limit = faults.ftp_cut_after
            if limit is None:
                return super().ftp_RETR(file)
            try:
                fd = self.run_as_current_user(self.fs.open, file, "rb")
            except OSError as err:
                self.respond(f"550 {err.strerror}.")
                return None
            log.info("cutting the transfer of %s after %d bytes (fault)", file, limit)
            producer = FileProducer(_CutFile(fd, limit, self), self._current_type)
            self.push_dtp_data(producer, isproducer=True, file=fd, cmd="RETR")
            return file

        def drop_session(self):
            # Shut down, not closed: pyftpdlib still owns the sockets and
            # closes them when its next send fails.
            channels = [self, self.data_channel]
            for channel in channels:
                try:
                    channel.socket.shutdown(socket.SHUT_RDWR)
                except (AttributeError, OSError):
                    pass

    DongleFtpHandler.authorizer = authorizer
    return DongleFtpHandler


class FtpDaemon:
    def __init__(self, address: str, port: int, root: str, faults):
        self.address = address
        self.port = port
        self.root = root
        self.faults = faults
        self.lock = threading.Lock()
        self.server = None
        self.thread = None
        self.stop_flag = threading.Event()

    def running(self) -> bool:
        with self.lock:
            return self.server is not None

    def start(self) -> None:
        with self.lock:
            if self.server is not None:
                return
            authorizer = _Authorizer(self.faults)
            authorizer.add_anonymous(self.root, perm="elr")

            handler = _handler_class(authorizer, self.faults)
            handler.banner = "stupid-ftpd ready."
            handler.auth_failed_timeout = 0.2
            handler.timeout = 120
            handler.permit_foreign_addresses = False
            handler.use_sendfile = False

            # A private IO loop: the shared singleton would die with the first stop.
            server = FTPServer((self.address, self.port), handler, ioloop=IOLoop())
            self.port = server.address[1]  # port 0 picks a free one, kept for restarts
            self.stop_flag = threading.Event()
            self.server = server
            self.thread = threading.Thread(target=self._serve, args=(server, self.stop_flag),
                                           name="ftp", daemon=True)
            self.thread.start()
        log.info("FTP server listening on %s:%d", self.address, self.port)

    def _serve(self, server, stop_flag):
        # One poll per pass so the stop flag is seen; pyftpdlib objects stay on this thread.
        try:
            while not stop_flag.is_set():
                server.ioloop.loop(timeout=0.1, blocking=False)
        finally:
            server.close_all()

    def stop(self) -> None:
        with self.lock:
            server, thread, flag = self.server, self.thread, self.stop_flag
            self.server = None
            self.thread = None
        if server is None:
            return
        flag.set()
        thread.join(timeout=10)
        log.info("FTP server stopped")

"""The dongle's FTP daemon: a real pyftpdlib server over the rootfs folder,
anonymous and read-only, passive mode. It can be stopped and started again
like the dongle's daemon (by the shell's restart commands or a fault)."""

import logging
import threading

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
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

            handler = type("DongleFtpHandler", (FTPHandler,), {})
            handler.authorizer = authorizer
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

"""A file on its way into the dongle's file system: written to a private
temporary file while it arrives (size, additive checksum and MD5 kept as it
goes) and moved into the rootfs only once it has been checked, so a failed
transfer never leaves half a file at its destination."""

import hashlib
import os
import posixpath
import tempfile

from .rootfs import PathError


class IncomingFile:
    def __init__(self, device, remote_name: str, want_md5: bool = False):
        self.device = device
        self.remote = device.rootfs.normalize(remote_name)
        if self.remote == "/" or remote_name.endswith("/"):
            raise PathError(f"{remote_name}: Is a directory")
        self.host_path = device.rootfs.resolve(self.remote)
        if os.path.isdir(self.host_path):
            raise PathError(f"{remote_name}: Is a directory")
        if not os.path.isdir(os.path.dirname(self.host_path)):
            raise PathError(f"{posixpath.dirname(self.remote)}: No such file or directory")
        spool = os.path.join(device.data_dir, "incoming")
        os.makedirs(spool, exist_ok=True)
        fd, self.tmp_path = tempfile.mkstemp(prefix="in-", dir=spool)
        self.file = os.fdopen(fd, "wb")
        self.size = 0
        self.checksum = 0
        self._md5 = hashlib.md5() if want_md5 else None

    def write(self, data) -> None:
        self.file.write(data)
        self.size += len(data)
        if self._md5 is not None:
            self._md5.update(data)
        else:
            # sum() runs faster over bytes than over a memoryview, copy included.
            self.checksum = (self.checksum + sum(bytes(data))) & 0xFFFFFFFF

    def md5(self) -> str:
        return self._md5.hexdigest()

    def commit(self) -> None:
        """Moves the checked file to its destination."""
        self.file.close()
        os.replace(self.tmp_path, self.host_path)
        self.device.enforce_removed()

    def abort(self) -> None:
        try:
            self.file.close()
            os.remove(self.tmp_path)
        except OSError:
            pass

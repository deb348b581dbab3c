"""The dongle's file system, kept in a host folder that stands for "/".

Every dongle path goes through resolve(), which keeps it inside the folder:
".." stops at the root like on a real file system, and symbolic links that
point outside are refused."""

import os
import posixpath
import shutil


class PathError(Exception):
    """A dongle path that cannot be used; the message is the shell's error text."""


def _os_error(path: str, err: OSError) -> PathError:
    return PathError(f"{path}: {err.strerror or 'I/O error'}")


class RootFs:
    def __init__(self, host_root: str):
        os.makedirs(host_root, exist_ok=True)
        self.host_root = os.path.realpath(host_root)

    @staticmethod
    def normalize(path: str, cwd: str = "/") -> str:
        """Absolute, normalised dongle path (no "..", no double slashes)."""
        joined = posixpath.join(cwd, path) if path else cwd
        norm = posixpath.normpath("/" + joined.lstrip("/"))
        # normpath keeps a leading "//"; the dongle does not care.
        return "/" + norm.lstrip("/")

    def resolve(self, path: str, cwd: str = "/") -> str:
        dongle_path = self.normalize(path, cwd)
        host = os.path.join(self.host_root, dongle_path.lstrip("/"))
        real = os.path.realpath(host)
        if real != self.host_root and not real.startswith(self.host_root + os.sep):
            raise PathError(f"{path}: Permission denied")
        return real

    def exists(self, path: str) -> bool:
        try:
            return os.path.exists(self.resolve(path))
        except PathError:
            return False

    def read(self, path: str, cwd: str = "/") -> bytes:
        host = self.resolve(path, cwd)
        if os.path.isdir(host):
            raise PathError(f"{path}: Is a directory")
        try:
            with open(host, "rb") as f:
                return f.read()
        except OSError as e:
            raise _os_error(path, e) from None

    def write(self, path: str, data: bytes, append: bool = False, cwd: str = "/") -> None:
        host = self.resolve(path, cwd)
        if os.path.isdir(host):
            raise PathError(f"{path}: Is a directory")
        if not os.path.isdir(os.path.dirname(host)):
            raise PathError(f"{path}: No such file or directory")
        try:
            with open(host, "ab" if append else "wb") as f:
                f.write(data)
        except OSError as e:
            raise _os_error(path, e) from None

    def put(self, path: str, data: bytes) -> None:
        """Creates parent folders as needed; used when populating."""
        host = self.resolve(path)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data)

    def remove(self, path: str, cwd: str = "/") -> None:
        host = self.resolve(path, cwd)
        if host == self.host_root:
            raise PathError(f"{path}: Permission denied")
        if os.path.isdir(host):
            raise PathError(f"{path}: is a directory")
        try:
            os.remove(host)
        except OSError as e:
            raise _os_error(path, e) from None

    def mkdir(self, path: str, parents: bool = False, cwd: str = "/") -> None:
        host = self.resolve(path, cwd)
        try:
            if parents:
                os.makedirs(host, exist_ok=True)
            else:
                os.mkdir(host)
        except OSError as e:
            raise _os_error(path, e) from None

    def listdir(self, path: str, cwd: str = "/") -> list:
        host = self.resolve(path, cwd)
        if not os.path.exists(host):
            raise PathError(f"{path}: No such file or directory")
        if not os.path.isdir(host):
            return [posixpath.basename(self.normalize(path, cwd))]
        try:
            return sorted(os.listdir(host))
        except OSError as e:
            raise _os_error(path, e) from None

    def isdir(self, path: str, cwd: str = "/") -> bool:
        try:
            return os.path.isdir(self.resolve(path, cwd))
        except PathError:
            return False

    def wipe(self) -> None:
        """Empties the folder (only its content; the folder itself stays)."""
        for name in os.listdir(self.host_root):
            host = os.path.join(self.host_root, name)
            if os.path.isdir(host) and not os.path.islink(host):
                shutil.rmtree(host)
            else:
                os.remove(host)

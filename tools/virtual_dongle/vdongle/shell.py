"""Emulated dongle shell: runs a command line against the virtual dongle's
state and returns what the dongle's command executor would send back
(standard output and standard error together). Nothing runs on the host."""

import logging
import posixpath
import threading

from . import builtins
from .rootfs import PathError
from .shell_parser import ParseError, parse

log = logging.getLogger("shell")

_IFS = " \t\n"
_MAX_SUBST_DEPTH = 8


class _Sink:
    """One output stream of a command: the shared reply buffer or a file."""

    def __init__(self, shell, path=None, append=False, buffer=None):
        self.shell = shell
        self.path = path
        self.append = append
        self.buffer = buffer if buffer is not None else bytearray()

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.buffer += data

    def close(self):
        if self.path is not None:
            self.shell.fs.write(self.path, bytes(self.buffer), append=True, cwd=self.shell.cwd)
            self.buffer.clear()


class Context:
    """What a builtin sees: its streams, the shell and the dongle."""

    def __init__(self, shell, stdin: bytes, out: _Sink, err: _Sink, argv: list, pipeline_argv: list):
        self.shell = shell
        self.device = shell.device
        self.fs = shell.fs
        self.stdin = stdin
        self.out = out
        self.err = err
        self.argv = argv
        self.pipeline_argv = pipeline_argv

    @property
    def cwd(self):
        return self.shell.cwd

    def error(self, text: str) -> None:
        self.err.write(text.rstrip("\n") + "\n")


class Shell:
    """One shell session; the command executor creates one per request, so
    every command starts in "/" like a fresh "sh -c"."""

    def __init__(self, device, depth: int = 0):
        self.device = device
        self.fs = device.rootfs
        self.cwd = "/"
        self.status = 0
        self.depth = depth
        self.env = {"HOME": "/", "PATH": "/system/bin:/bin:/sbin:/usr/bin", "SHELL": "/bin/sh"}
        self.cancel = getattr(device, "stop_event", None) or threading.Event()

    def run(self, text: str) -> str:
        """Runs a command line and returns its combined output text."""
        reply = _Sink(self)
        self._run_into(text, reply)
        return bytes(reply.buffer).decode("utf-8", errors="replace")

    def _run_into(self, text: str, reply: "_Sink") -> None:
        self.top_text = text
        try:
            items = parse(text)
        except ParseError as e:
            reply.write(f"sh: {e}\n")
            self.status = 2
            return
        for andor, _background in items:
            # Background jobs run to completion here; nothing of ours lasts long.
            for connector, pipeline in andor.parts:
                if connector == "&&" and self.status != 0:
                    continue
                if connector == "||" and self.status == 0:
                    continue
                self.status = self._run_pipeline(pipeline, reply)

    # --- expansion

    def _substitute(self, text: str) -> str:
        if self.depth >= _MAX_SUBST_DEPTH:
            return ""
        sub = Shell(self.device, self.depth + 1)
        sub.cwd = self.cwd
        out = _Sink(sub)
        # Standard error of a substitution goes to the reply, not into the word.
        sub._run_into(text, out)
        self.status = sub.status
        return bytes(out.buffer).decode("utf-8", errors="replace").rstrip("\n")

    def _var(self, name: str) -> str:
        if name == "?":
            return str(self.status)
        if name == "$":
            return "1423"
        return self.env.get(name, "")

    def expand(self, word: list) -> list:
        """Expands one word into fields (unquoted substitutions are split)."""
        fields = []
        current = None  # None: no field started yet
        for kind, text, quoted in word:
            if kind == "lit":
                value = text
            elif kind == "sub":
                value = self._substitute(text)
            else:
                value = self._var(text)
            if kind == "lit" or quoted:
                current = (current or "") + value
                continue
            pieces = value.split() if value else []
            if not pieces:
                continue
            if value[0] in _IFS and current is not None:
                fields.append(current)
                current = None
            for k, piece in enumerate(pieces):
                if k == 0:
                    current = (current or "") + piece
                else:
                    fields.append(current)
                    current = piece
            if value[-1] in _IFS:
                fields.append(current)
                current = None
        if current is not None:
            fields.append(current)
        return fields

    def expand_one(self, word: list) -> str:
        return " ".join(self.expand(word))

    # --- execution

    def _run_pipeline(self, pipeline, reply: _Sink) -> int:
        argvs = []
        for cmd in pipeline.commands:
            argv = []
            for w in cmd.words:
                argv.extend(self.expand(w))
            argvs.append(argv)
        stdin = b""
        status = 0
        last = len(pipeline.commands) - 1
        for i, (cmd, argv) in enumerate(zip(pipeline.commands, argvs)):
            # All but the last command write into the next one's input.
            out = reply if i == last else _Sink(self)
            status, piped = self._run_command(cmd, argv, stdin, out, reply, argvs)
            stdin = bytes(piped.buffer) if i != last else b""
        return status

    def _run_command(self, cmd, argv, stdin, out, reply, pipeline_argv):
        err = reply
        sinks = []
        for r in cmd.redirects:
            target = self.expand_one(r.target)
            if r.op == ">&":
                if target in ("1", "2"):
                    if r.fd == 2 and target == "1":
                        err = out
                    elif r.fd == 1 and target == "2":
                        out = err
                    continue
                reply.write(f"sh: {target}: bad file descriptor\n")
                return 1, out
            if r.op == "<":
                try:
                    stdin = self.fs.read(target, cwd=self.cwd)
                except PathError as e:
                    reply.write(f"sh: can't open {e}\n")
                    return 1, out
                continue
            if target == "/dev/null":
                sink = _Sink(self)  # dropped
            else:
                try:
                    dongle_path = self.fs.normalize(target, self.cwd)
                    if r.op == ">":
                        self.fs.write(dongle_path, b"", append=False)
                    else:
                        self.fs.write(dongle_path, b"", append=True)
                except PathError:
                    reply.write(f"sh: can't create {target}: nonexistent directory\n")
                    return 1, out
                sink = _Sink(self, path=dongle_path, append=True)
                sinks.append(sink)
            if r.fd == 2:
                err = sink
            else:
                out = sink
        status = 0
        if argv:
            name = argv[0]
            func = builtins.lookup(name)
            ctx = Context(self, stdin, out, err, argv, pipeline_argv)
            if func is None:
                err.write(f"sh: {name}: not found\n")
                status = 127
            else:
                try:
                    status = func(ctx)
                except PathError as e:
                    ctx.error(f"{posixpath.basename(name)}: {e}")
                    status = 1
        for sink in sinks:
            try:
                sink.close()
            except PathError as e:
                reply.write(f"sh: {e}\n")
        return status, out

"""Commands of the emulated dongle shell. Each takes a Context and returns
an exit status; output goes to ctx.out / ctx.err. Register new ones with
@command("name")."""

import posixpath
import re
import time

from . import content
from .rootfs import PathError

_COMMANDS = {}
# Folders whose programs are found by their base name too ("/bin/echo").
_BIN_DIRS = ("/bin", "/sbin", "/usr/bin", "/usr/sbin", "/system/bin", "/system/xbin")


def command(*names):
    def register(func):
        for n in names:
            _COMMANDS[n] = func
        return func
    return register


def lookup(name: str):
    if "/" in name:
        if posixpath.dirname(posixpath.normpath(name)) not in _BIN_DIRS:
            return None
        name = posixpath.basename(name)
    return _COMMANDS.get(name)


def names():
    return sorted(_COMMANDS)


def _read_inputs(ctx, files):
    """Yields the bytes of each named file, or stdin when none; errors go to stderr."""
    if not files:
        yield ctx.stdin
        return
    for f in files:
        if f == "-":
            yield ctx.stdin
            continue
        try:
            yield ctx.fs.read(f, cwd=ctx.cwd)
        except PathError as e:
            ctx.error(f"{ctx.argv[0]}: {e}")
            ctx.failed = True


# --- text and files

_ECHO_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", "a": "\a", "b": "\b", "f": "\f", "r": "\r", "v": "\v", "e": "\x1b"}


def _echo_unescape(text):
    """busybox "echo -e": returns (text, stop) where stop means "\\c" was seen."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "\\" or i + 1 >= len(text):
            out.append(ch)
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "c":
            return "".join(out), True
        if nxt == "0":
            digits = re.match(r"[0-7]{0,3}", text[i + 2:]).group(0)
            out.append(chr(int(digits or "0", 8)))
            i += 2 + len(digits)
            continue
        if nxt in _ECHO_ESCAPES:
            out.append(_ECHO_ESCAPES[nxt])
        else:
            out.append("\\" + nxt)
        i += 2
    return "".join(out), False


@command("echo")
def cmd_echo(ctx):
    # Like busybox echo: no escapes unless -e; options only before the text.
    args = ctx.argv[1:]
    newline, escapes = True, False
    while args and re.fullmatch(r"-[neE]+", args[0]):
        for flag in args[0][1:]:
            if flag == "n":
                newline = False
            elif flag == "e":
                escapes = True
            else:
                escapes = False
        args = args[1:]
    text = " ".join(args)
    if escapes:
        text, stop = _echo_unescape(text)
        if stop:
            newline = False
    ctx.out.write(text + ("\n" if newline else ""))
    return 0


@command("cat")
def cmd_cat(ctx):
    ctx.failed = False
    for data in _read_inputs(ctx, [a for a in ctx.argv[1:] if a != "-u"]):
        ctx.out.write(data)
    return 1 if ctx.failed else 0


@command("grep")
def cmd_grep(ctx):
    opts, args = set(), []
    for a in ctx.argv[1:]:
        if a.startswith("-") and len(a) > 1 and not args:
            opts.update(a[1:])
        else:
            args.append(a)
    if not args:
        ctx.error("BusyBox v1.29.3 multi-call binary.\n\nUsage: grep [-HhnlLoqvsriwFE] PATTERN [FILE]...")
        return 2
    pattern, files = args[0], args[1:]
    flags = re.IGNORECASE if "i" in opts else 0
    if "F" in opts:
        regex = re.compile(re.escape(pattern), flags)
    else:
        try:
            regex = re.compile(pattern, flags)
        except re.error:
            regex = re.compile(re.escape(pattern), flags)
    ctx.failed = False
    count = 0
    for data in _read_inputs(ctx, files):
        for line in data.decode("utf-8", errors="replace").splitlines():
            if bool(regex.search(line)) != ("v" in opts):
                count += 1
                if not ("q" in opts or "c" in opts):
                    ctx.out.write(line + "\n")
    if "c" in opts:
        ctx.out.write(f"{count}\n")
    if ctx.failed:
        return 2
    return 0 if count else 1


def _count_option(ctx, default=10):
    args = ctx.argv[1:]
    n = default
    files = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-n" and i + 1 < len(args):
            n = int(args[i + 1]) if args[i + 1].lstrip("-").isdigit() else default
            i += 2
            continue
        if re.fullmatch(r"-n?\d+", a):
            n = int(a.lstrip("-n"))
        else:
            files.append(a)
        i += 1
    return n, files


@command("head")
def cmd_head(ctx):
    n, files = _count_option(ctx)
    for data in _read_inputs(ctx, files):
        ctx.out.write(b"".join(data.splitlines(keepends=True)[:n]))
    return 0


@command("tail")
def cmd_tail(ctx):
    n, files = _count_option(ctx)
    for data in _read_inputs(ctx, files):
        lines = data.splitlines(keepends=True)
        ctx.out.write(b"".join(lines[-n:] if n else []))
    return 0


@command("wc")
def cmd_wc(ctx):
    files = [a for a in ctx.argv[1:] if not a.startswith("-")]
    only_lines = "-l" in ctx.argv
    for data in _read_inputs(ctx, files):
        lines = data.count(b"\n")
        if only_lines:
            ctx.out.write(f"{lines}\n")
        else:
            ctx.out.write(f"{lines:>9} {len(data.split()):>9} {len(data):>9}\n")
    return 0


@command("ls")
def cmd_ls(ctx):
    args = [a for a in ctx.argv[1:] if not a.startswith("-")]
    long = any("l" in a for a in ctx.argv[1:] if a.startswith("-"))
    status = 0
    for target in args or ["."]:
        try:
            entries = ctx.fs.listdir(target, cwd=ctx.cwd)
        except PathError as e:
            ctx.error(f"ls: {e}")
            status = 1
            continue
        base = target if ctx.fs.isdir(target, cwd=ctx.cwd) else posixpath.dirname(target) or "."
        for name in entries:
            if not long:
                ctx.out.write(name + "\n")
                continue
            path = posixpath.join(base, name)
            if ctx.fs.isdir(path, cwd=ctx.cwd):
                ctx.out.write(f"drwxr-xr-x    2 root     root             0 Mar 14 08:00 {name}\n")
            else:
                size = len(ctx.fs.read(path, cwd=ctx.cwd))
                ctx.out.write(f"-rw-r--r--    1 root     root     {size:>9} Mar 14 08:00 {name}\n")
    return status


@command("rm")
def cmd_rm(ctx):
    force = any(a.startswith("-") and "f" in a for a in ctx.argv[1:])
    status = 0
    for target in (a for a in ctx.argv[1:] if not a.startswith("-")):
        try:
            ctx.fs.remove(target, cwd=ctx.cwd)
        except PathError as e:
            if not (force and "No such file" in str(e)):
                ctx.error(f"rm: can't remove '{target}': {str(e).split(': ', 1)[-1]}")
                status = 1
    return status


@command("mkdir")
def cmd_mkdir(ctx):
    parents = "-p" in ctx.argv
    status = 0
    for target in (a for a in ctx.argv[1:] if not a.startswith("-")):
        try:
            ctx.fs.mkdir(target, parents=parents, cwd=ctx.cwd)
        except PathError as e:
            ctx.error(f"mkdir: can't create directory '{target}': {str(e).split(': ', 1)[-1]}")
            status = 1
    return status


@command("touch")
def cmd_touch(ctx):
    status = 0
    for target in ctx.argv[1:]:
        try:
            ctx.fs.write(target, b"", append=True, cwd=ctx.cwd)
        except PathError as e:
            ctx.error(f"touch: {e}")
            status = 1
    return status


@command("cd")
def cmd_cd(ctx):
    target = ctx.argv[1] if len(ctx.argv) > 1 else "/"
    if not ctx.fs.isdir(target, cwd=ctx.cwd):
        ctx.error(f"sh: cd: can't cd to {target}: No such file or directory")
        return 2
    ctx.shell.cwd = ctx.fs.normalize(target, ctx.cwd)
    return 0


@command("pwd")
def cmd_pwd(ctx):
    ctx.out.write(ctx.cwd + "\n")
    return 0


# --- system

@command("true", "sync")
def cmd_true(ctx):
    return 0


@command("false")
def cmd_false(ctx):
    return 1


@command("sleep")
def cmd_sleep(ctx):
    if len(ctx.argv) < 2:
        ctx.error("BusyBox v1.29.3 multi-call binary.\n\nUsage: sleep [N]...")
        return 1
    total = 0.0
    for a in ctx.argv[1:]:
        m = re.fullmatch(r"(\d+(?:\.\d*)?|\.\d+)([smhd]?)", a)
        if not m:
            ctx.error(f"sleep: invalid number '{a}'")
            return 1
        total += float(m.group(1)) * {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}[m.group(2)]
    # Waits on the stop event so that shutting down never hangs here.
    ctx.shell.cancel.wait(min(total, ctx.device.max_sleep_s))
    return 0


@command("uname")
def cmd_uname(ctx):
    if "-a" in ctx.argv:
        ctx.out.write("Linux tolv 4.9.118 #1 SMP PREEMPT Wed Feb 11 03:12:45 UTC 2026 armv7l GNU/Linux\n")
    else:
        ctx.out.write("Linux\n")
    return 0


@command("ps")
def cmd_ps(ctx):
    threads = any(a.startswith("-") and "T" in a for a in ctx.argv[1:])
    ctx.out.write(ctx.device.ps_listing(threads, ctx.shell.top_text, ctx.pipeline_argv))
    return 0


@command("dmesg")
def cmd_dmesg(ctx):
    ctx.out.write(content.dmesg())
    return 0


@command("logcat")
def cmd_logcat(ctx):
    if "-c" in ctx.argv:
        return 0
    # Without -d the real logcat follows the log forever; the emulation dumps it and ends.
    ctx.out.write(content.logcat())
    return 0


@command("7911_debug")
def cmd_7911_debug(ctx):
    ctx.out.write(content.debug_7911())
    return 0


@command("ifconfig")
def cmd_ifconfig(ctx):
    text = content.ifconfig()
    if len(ctx.argv) > 1:
        blocks = [b for b in text.split("\n\n") if b.startswith(ctx.argv[1] + " ")]
        if not blocks:
            ctx.error(f"ifconfig: {ctx.argv[1]}: error fetching interface information: Device not found")
            return 1
        text = blocks[0] + "\n\n"
    ctx.out.write(text)
    return 0


@command("wpa_cli")
def cmd_wpa_cli(ctx):
    args = ctx.argv[1:]
    iface = None
    while args and args[0].startswith("-"):
        opt = args.pop(0)
        if opt in ("-i", "-p", "-P", "-g", "-G", "-a") and args:
            value = args.pop(0)
            if opt == "-i":
                iface = value
        elif opt.startswith("-i") and len(opt) > 2:
            iface = opt[2:]
    if iface is None:
        ctx.out.write("Selected interface 'wlan0'\n")
    elif iface != "wlan0":
        ctx.out.write(f"Failed to connect to non-global ctrl_ifname: {iface}  error: No such file or directory\n")
        return 255
    if not args:
        ctx.out.write("Interactive mode\n\n")
        return 0
    ctx.out.write(ctx.device.wifi.request(args[0], args[1:]))
    return 0


# --- FTP daemon

def _ftp_daemon(ctx):
    args = ctx.argv[1:]
    conf = None
    if "-f" in args and args.index("-f") + 1 < len(args):
        conf = args[args.index("-f") + 1]
    if conf is not None and not ctx.fs.exists(ctx.fs.normalize(conf, ctx.cwd)):
        ctx.error(f"Could not open config file {conf}")
        return 1
    ctx.device.ftp_daemon_start(posixpath.basename(ctx.argv[0]), args)
    return 0


command("stupid-ftpd", "stupid-ftpd.Linux6")(_ftp_daemon)


@command("killall")
def cmd_killall(ctx):
    status = 0
    for name in (a for a in ctx.argv[1:] if not a.startswith("-")):
        if name.startswith("stupid-ftpd") and ctx.device.ftp_running():
            ctx.device.ftp_daemon_stop()
        else:
            ctx.error(f"killall: {name}: no process killed")
            status = 1
    return status

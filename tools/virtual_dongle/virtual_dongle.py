#!/usr/bin/python3
"""Virtual dongle: MQTT broker with the command executor, emulated shell and
FTP server of a screen-sharing dongle, its HID face on a SOCK_SEQPACKET Unix
socket and its TLS package server, all on a loopback address."""

import argparse
import logging
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vdongle.broker import Broker, free_port, require_loopback  # noqa: E402
from vdongle.control import (FLOOD_SECONDS, HELP, ControlSocket, Controller, parse_hid, parse_inject,  # noqa: E402
                             parse_pkg, serve_stdin)
from vdongle.device import DEFAULT_INFO, REMOTE_FILES, Device  # noqa: E402
from vdongle.executor import CMD_TOPIC, CommandExecutor  # noqa: E402
from vdongle.faults import HID_INFO_MODES, HID_VERIFY_MODES, REPLY_MODES, FaultState, Faults  # noqa: E402
from vdongle.key_monitor import KeyMonitor  # noqa: E402
from vdongle.mqtt_peer import MqttPeer  # noqa: E402

log = logging.getLogger("vdongle")

EPILOG = f"""\
On start the folder DATA_DIR/rootfs (the dongle's "/") is rebuilt with
deterministic content unless --keep-rootfs is given. Remote files of the log
capture: {", ".join(REMOTE_FILES)}.
Removed files stay missing even when a later command would write them.
Every request is appended to DATA_DIR/commands.log as one JSON line (HID
and package commands too, with "source"). Every HID message goes to
DATA_DIR/hid.log, every package to DATA_DIR/package.log (JSON lines).

Run-time control: connect to the UNIX socket (default DATA_DIR/control.sock)
and send one command per line; each gets one answer line "OK <status>" or
"ERR <reason>". With --stdin-control the same commands are read from stdin
and answered on stdout. {HELP}.
Example: vdongle_ctl.py DATA_DIR 'reply none' 'ftp stop' status

Output: one line "READY mqtt=ADDR:PORT ftp=ADDR:PORT hid=PATH package=ADDR:PORT"
on stdout once everything is up (ports given as 0 are replaced by the free
ports chosen; a face that is not running is left out: --no-mqtt drops mqtt=,
--no-ftp drops ftp=, hid= and package= appear only when asked for); logs go
to stderr. SIGTERM or SIGINT stops everything.
"""


def parse_args(argv):
    p = argparse.ArgumentParser(prog="virtual_dongle.py", description=__doc__, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--address", default="127.0.0.1",
                   help="dongle address, must be in 127.0.0.0/8 (default %(default)s)")
    p.add_argument("--mqtt-port", type=int, default=1883, help="broker port, 0 = pick a free one (default %(default)s)")
    p.add_argument("--ftp-port", type=int, default=21, help="FTP port, 0 = pick a free one (default %(default)s)")
    p.add_argument("--data-dir", required=True, help="folder for the dongle's rootfs, command log and control socket")
    p.add_argument("--keep-rootfs", action="store_true", help="keep existing rootfs content, only add missing files")
    p.add_argument("--control-socket", help="path of the control socket (default DATA_DIR/control.sock)")
    p.add_argument("--stdin-control", action="store_true", help="also read control commands from stdin")
    p.add_argument("--max-sleep", type=float, default=30.0, help="upper bound for the shell's sleep, seconds")
    p.add_argument("-v", "--verbose", action="store_true", help="debug logging, broker notices too")
    p.add_argument("--no-mqtt", action="store_true", help="no broker and no command executor")
    p.add_argument("--no-ftp", action="store_true", help="no FTP daemon (the shell cannot start one either)")
    p.add_argument("--hid-socket", metavar="PATH",
                   help="serve the HID face on this SOCK_SEQPACKET Unix socket (one report per message)")
    p.add_argument("--package-port", type=int, metavar="N",
                   help="run the TLS package server on this port, 0 = pick a free one")
    p.add_argument("--ca-cert", help="CA certificate that signs the package server's certificate "
                                     "(default: the project's test CA)")
    p.add_argument("--ca-key", help="that CA's private key (default: the project's test CA key)")
    i = p.add_argument_group("dongle information (HID information fields, package buildInfo / macAddr)")
    for name, value in DEFAULT_INFO.items():
        i.add_argument("--info-" + name.replace("_", "-"), dest="info_" + name, default=value,
                       help="default %(default)s" + (" (HID: at most 8 bytes)" if name != "mac" else ""))
    f = p.add_argument_group("faults (all can be changed at run time, see below)")
    f.add_argument("--reply-mode", choices=REPLY_MODES, default="normal",
                   help="normal; none: never reply; empty: reply an enciphered empty text; "
                        "nopayload: reply with a zero-length payload")
    f.add_argument("--no-reply", action="store_const", const="none", dest="reply_mode", help="same as --reply-mode none")
    f.add_argument("--empty-reply", action="store_const", const="empty", dest="reply_mode", help="same as --reply-mode empty")
    f.add_argument("--reply-delay-ms", type=int, default=0, help="send each reply N ms after its request")
    f.add_argument("--reply-match", default="", metavar="TEXT",
                   help="reply faults apply only to commands containing TEXT (default: all)")
    f.add_argument("--ftp-stopped", action="store_true",
                   help="FTP daemon not running at start (the capture's restart commands start it)")
    f.add_argument("--ftp-refuse-login", action="store_true", help="FTP server refuses every login")
    f.add_argument("--remove-file", action="append", default=[], metavar="PATH",
                   help="remove this dongle file after populating (repeatable)")
    f.add_argument("--fail-cmd", default="", metavar="TEXT",
                   help="HID runcmd and package commands containing TEXT fail")
    h = p.add_argument_group("HID faults")
    h.add_argument("--hid-dev-status", metavar="N", help="dev_status stays N (1: never ready; 3: only ping/probe)")
    h.add_argument("--hid-ready-after", metavar="N", help="dev_status 1 for the first N status requests, then 5")
    h.add_argument("--hid-lose-message", metavar="N", help="answer the Nth message as lost (once)")
    h.add_argument("--hid-result-polls", metavar="N", help="every result reads 0 (working) for N status polls")
    h.add_argument("--hid-verify", choices=HID_VERIFY_MODES, help="silent: never answer the opening verify "
                                                                 "request; badsig: sign the wrong digest")
    h.add_argument("--hid-rate", metavar="BYTES_PER_S", help="throttle what the host writes")
    h.add_argument("--hid-info", choices=HID_INFO_MODES, help="old: only version/date/time answer; none: no field")
    k = p.add_argument_group("package server faults")
    k.add_argument("--pkg-busy", metavar="'CODE N [DELAY_MS|hex:HEX]'",
                   help="answer the next N packages with CODE (2200: not taken, 2201: taken)")
    k.add_argument("--pkg-same-file", action="append", default=[], metavar="NAME",
                   help="a file start for NAME is answered 3106 (repeatable)")
    k.add_argument("--pkg-silent-after", metavar="K", help="answer nothing after K packages")
    k.add_argument("--pkg-drop-after", metavar="K", help="drop the connection at package K+1 (once)")
    k.add_argument("--pkg-no-tls", action="store_true", help="accept TCP but never do the TLS handshake")
    k.add_argument("--pkg-huge-header", nargs="?", const="0x7FFFFFFF", metavar="LENGTH",
                   help="answer the next request with a header announcing LENGTH body bytes (once)")
    k.add_argument("--pkg-flood", nargs="?", const=str(FLOOD_SECONDS), metavar="SECONDS",
                   help="answer the next request with stray responses for SECONDS or until the host closes (once)")
    k.add_argument("--pkg-inject", action="append", default=[], metavar="'TYPE [HEX]'",
                   help="send a frame of TYPE with body HEX ahead of the next answer (repeatable, each once)")
    args = p.parse_args(argv)
    changes = {}
    try:
        for option, words in (("hid_dev_status", ["dev"]), ("hid_ready_after", ["ready-after"]),
                              ("hid_lose_message", ["lose"]), ("hid_result_polls", ["result-polls"]),
                              ("hid_verify", ["verify"]), ("hid_rate", ["rate"]), ("hid_info", ["info"])):
            value = getattr(args, option)
            if value is not None:
                changes.update(parse_hid(words + [value]))
        if args.pkg_busy:
            changes.update(parse_pkg(["busy"] + args.pkg_busy.split()))
        if args.pkg_same_file:
            changes.update(parse_pkg(["same-file"] + args.pkg_same_file))
        for option, word in (("pkg_silent_after", "silent-after"), ("pkg_drop_after", "drop-after"),
                             ("pkg_huge_header", "huge-header"), ("pkg_flood", "flood")):
            value = getattr(args, option)
            if value is not None:
                changes.update(parse_pkg([word, value]))
        if args.pkg_inject:
            changes["pkg_inject"] = [parse_inject(spec.split()) for spec in args.pkg_inject]
    except (ValueError, IndexError, OverflowError) as e:
        p.error(str(e))
    if args.pkg_no_tls:
        changes["pkg_no_tls"] = True
    args.fault_changes = changes
    return args


def main(argv=None) -> int:
    parent = os.getppid()
    args = parse_args(argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO, stream=sys.stderr,
                        format="%(asctime)s vdongle %(name)s %(levelname)s: %(message)s")
    logging.getLogger("pyftpdlib").setLevel(logging.INFO if args.verbose else logging.WARNING)
    try:
        require_loopback(args.address)
    except ValueError as e:
        print(f"virtual_dongle.py: {e}", file=sys.stderr)
        return 2

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    os.makedirs(args.data_dir, exist_ok=True)
    faults = Faults(FaultState(reply_mode=args.reply_mode, reply_delay_ms=args.reply_delay_ms,
                               reply_match=args.reply_match, ftp_refuse_login=args.ftp_refuse_login,
                               fail_cmd=args.fail_cmd))
    faults.update(**args.fault_changes)
    info = {name: getattr(args, "info_" + name) for name in DEFAULT_INFO}
    device = Device(args.data_dir, args.address, args.ftp_port, faults, max_sleep_s=args.max_sleep,
                    ftp_enabled=not args.no_ftp, info=info)
    broker = None if args.no_mqtt else Broker(args.address, args.mqtt_port, verbose=args.verbose)
    peer = None
    executor = None
    control = None
    hid = None
    package = None
    code = 0
    try:
        device.populate(keep_existing=args.keep_rootfs)
        removed, errors = device.remove_files(args.remove_file)
        faults.update(removed_files=removed)
        for e in errors:
            log.warning("--remove-file: %s", e)
        ready = []
        if broker:
            broker.start()
            peer = MqttPeer(args.address, broker.port)
            executor = CommandExecutor(device, peer)
            KeyMonitor(peer)
            executor.start()
            peer.start()
            log.info("command executor on %s", CMD_TOPIC)
            ready.append(f"mqtt={args.address}:{broker.port}")
        if args.no_ftp:
            pass
        elif not args.ftp_stopped:
            device.ftp.start()
        else:
            # Reserve the number now so READY can name it.
            if device.ftp.port == 0:
                device.ftp.port = free_port(args.address)
            log.info("FTP daemon stopped at start (fault)")
        if not args.no_ftp:
            ready.append(f"ftp={args.address}:{device.ftp.port}")
        if args.hid_socket:
            from vdongle.hid_dongle import HidDongle
            hid = HidDongle(device, os.path.abspath(args.hid_socket))
            hid.start()
            ready.append(f"hid={hid.path}")
        if args.package_port is not None:
            from vdongle.package_server import PackageServer
            from vdongle.tls_cert import DEFAULT_CA_CERT, DEFAULT_CA_KEY, make_server_cert
            cert, key = make_server_cert(args.address, args.data_dir, args.ca_cert or DEFAULT_CA_CERT,
                                         args.ca_key or DEFAULT_CA_KEY)
            package = PackageServer(device, args.address, args.package_port, cert, key)
            package.start()
            ready.append(f"package={args.address}:{package.port}")
        controller = Controller(device, hid=hid, package=package)
        control = ControlSocket(controller, args.control_socket or os.path.join(args.data_dir, "control.sock"))
        control.start()
        if args.stdin_control:
            serve_stdin(controller)
        log.info("control socket %s", control.path)
        print("READY " + " ".join(ready), flush=True)
        while not stop.wait(0.5):
            if broker and not broker.alive():
                log.error("mosquitto exited unexpectedly")
                code = 1
                break
            # A test that crashed or was killed cannot stop us; its ports must not stay taken.
            if os.getppid() != parent:
                log.info("parent process gone, stopping")
                break
    except Exception as e:  # startup failures end the process with a message, not a trace
        log.error("%s", e, exc_info=args.verbose)
        code = 1
    finally:
        device.stop_event.set()
        if control:
            control.stop()
        if hid:
            hid.stop()
        if package:
            package.stop()
        if executor:
            executor.stop()
        if peer:
            peer.stop()
        device.ftp.stop()
        if broker:
            broker.stop()
        log.info("stopped")
    return code


if __name__ == "__main__":
    sys.exit(main())

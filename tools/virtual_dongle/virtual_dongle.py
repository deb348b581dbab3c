#!/usr/bin/python3
"""Virtual dongle: MQTT broker with the command executor, emulated shell and
FTP server of a screen-sharing dongle, all on a loopback address."""

import argparse
import logging
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vdongle.broker import Broker, free_port, require_loopback  # noqa: E402
from vdongle.control import HELP, ControlSocket, Controller, serve_stdin  # noqa: E402
from vdongle.device import REMOTE_FILES, Device  # noqa: E402
from vdongle.executor import CMD_TOPIC, CommandExecutor  # noqa: E402
from vdongle.faults import REPLY_MODES, FaultState, Faults  # noqa: E402
from vdongle.key_monitor import KeyMonitor  # noqa: E402
from vdongle.mqtt_peer import MqttPeer  # noqa: E402

log = logging.getLogger("vdongle")

EPILOG = f"""\
On start the folder DATA_DIR/rootfs (the dongle's "/") is rebuilt with
deterministic content unless --keep-rootfs is given. Remote files of the log
capture: {", ".join(REMOTE_FILES)}.
Removed files stay missing even when a later command would write them.
Every request is appended to DATA_DIR/commands.log as one JSON line.

Run-time control: connect to the UNIX socket (default DATA_DIR/control.sock)
and send one command per line; each gets one answer line "OK <status>" or
"ERR <reason>". With --stdin-control the same commands are read from stdin
and answered on stdout. {HELP}.
Example: vdongle_ctl.py DATA_DIR 'reply none' 'ftp stop' status

Output: one line "READY mqtt=ADDR:PORT ftp=ADDR:PORT" on stdout once
everything is up (ports given as 0 are replaced by the free ports chosen);
logs go to stderr. SIGTERM or SIGINT stops the broker, FTP and all threads.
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
    return p.parse_args(argv)


def main(argv=None) -> int:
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
                               ))
    device = Device(args.data_dir, args.address, args.ftp_port, faults, max_sleep_s=args.max_sleep)
    broker = Broker(args.address, args.mqtt_port, verbose=args.verbose)
    peer = None
    executor = None
    control = None
    code = 0
    try:
        device.populate(keep_existing=args.keep_rootfs)
        removed, errors = device.remove_files(args.remove_file)
        faults.update(removed_files=removed)
        for e in errors:
            log.warning("--remove-file: %s", e)
        broker.start()
        peer = MqttPeer(args.address, broker.port)
        executor = CommandExecutor(device, peer)
        KeyMonitor(peer)
        executor.start()
        peer.start()
        if not args.ftp_stopped:
            device.ftp.start()
        else:
            # Reserve the number now so READY can name it.
            if device.ftp.port == 0:
                device.ftp.port = free_port(args.address)
            log.info("FTP daemon stopped at start (fault)")
        controller = Controller(device)
        control = ControlSocket(controller, args.control_socket or os.path.join(args.data_dir, "control.sock"))
        control.start()
        if args.stdin_control:
            serve_stdin(controller)
        log.info("command executor on %s, control socket %s", CMD_TOPIC, control.path)
        print(f"READY mqtt={args.address}:{broker.port} ftp={args.address}:{device.ftp.port}", flush=True)
        while not stop.wait(0.5):
            if not broker.alive():
                log.error("mosquitto exited unexpectedly")
                code = 1
                break
    except Exception as e:  # startup failures end the process with a message, not a trace
        log.error("%s", e, exc_info=args.verbose)
        code = 1
    finally:
        device.stop_event.set()
        if control:
            control.stop()
        if executor:
            executor.stop()
        if peer:
            peer.stop()
        device.ftp.stop()
        broker.stop()
        log.info("stopped")
    return code


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Sends control commands to a running virtual dongle and prints the answers.

usage: vdongle_ctl.py SOCKET_OR_DATA_DIR COMMAND [COMMAND...]
  e.g. vdongle_ctl.py /tmp/vd "reply none" "ftp stop" status
Exit status 1 when any answer is not "OK ..."."""

import os
import socket
import sys


def main(argv) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    if os.path.isdir(path):
        path = os.path.join(path, "control.sock")
    failed = False
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(30)
        s.connect(path)
        answers = s.makefile("r", encoding="utf-8")
        for command in argv[2:]:
            s.sendall(command.encode("utf-8") + b"\n")
            answer = answers.readline().rstrip("\n")
            print(answer)
            failed |= not answer.startswith("OK")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Virtual switch fixture on a pseudo-terminal.

Prints the slave path (the "serial port") on the first line of stdout, then
answers connect (0x03) and query (0x05) frames as the switch box does. With
--link PATH the port is a symbolic link PATH to the slave, removed when the
fixture vanishes: a pty number freed by "vanish" may go to another program at
once, and a port path that still named it would reach that program.

Faults are chosen with --fault or at run time with lines on stdin:
  fault none|refuse|length|silent|split|crc   how the next replies go wrong
  iface N                                 pretend interface N is connected
  vanish                                  close the pty and exit (unplug)
Each handled frame is reported on stdout as "rx <hex>" / "tx <hex>".
"""

import argparse
import os
import select
import sys
import time
import tty

HEAD, ADDR, TAIL = 0xA5, 0x01, 0x55
CMD_CONNECT, CMD_CONNECT_REPLY = 0x03, 0x04
CMD_QUERY, CMD_QUERY_REPLY = 0x05, 0x06
FAULTS = ("none", "refuse", "length", "silent", "split", "crc")


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame(cmd, data):
    body = bytes([cmd, len(data)]) + bytes(data)
    return bytes([HEAD, ADDR]) + body + bytes([crc8(body), TAIL])


class Fixture:
    def __init__(self, fault, link=None):
        self.fault = fault
        self.iface = 1
        self.master, self.slave = os.openpty()
        # Keep a slave descriptor open so the master never sees a hang-up
        # between the client's open/close cycles.
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.link = link
        if link:
            os.symlink(self.path, link)
            self.path = link
        self.buf = bytearray()

    def say(self, text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def reply(self, cmd, good, bad_length):
        if self.fault == "silent":
            return
        data = bad_length if self.fault == "length" else good
        out = frame(cmd, data)
        if self.fault == "crc":
            out = out[:-2] + bytes([out[-2] ^ 0xFF]) + out[-1:]
        self.say("tx " + out.hex())
        if self.fault == "split":
            half = len(out) // 2
            os.write(self.master, out[:half])
            time.sleep(0.2)
            os.write(self.master, out[half:])
        else:
            os.write(self.master, out)

    def handle(self, cmd, data):
        if cmd == CMD_CONNECT and len(data) == 1:
            ok = self.fault != "refuse" and data[0] in (1, 2)
            if ok:
                self.iface = data[0]
            self.reply(CMD_CONNECT_REPLY, [0 if ok else 1], [0, 0])
        elif cmd == CMD_QUERY:
            self.reply(CMD_QUERY_REPLY, [self.iface], [2, 1, 2])

    def feed(self, chunk):
        self.buf += chunk
        while True:
            start = self.buf.find(bytes([HEAD]))
            if start < 0:
                self.buf.clear()
                return
            del self.buf[:start]
            if len(self.buf) < 4:
                return
            total = self.buf[3] + 6
            if len(self.buf) < total:
                return
            raw = bytes(self.buf[:total])
            del self.buf[:total]
            self.say("rx " + raw.hex())
            if raw[1] == ADDR and raw[-1] == TAIL and crc8(raw[2:-2]) == raw[-2]:
                self.handle(raw[2], raw[4:-2])

    def control(self, line):
        words = line.split()
        if len(words) == 2 and words[0] == "fault" and words[1] in FAULTS:
            self.fault = words[1]
        elif len(words) == 2 and words[0] == "iface":
            self.iface = int(words[1]) & 0xFF
        elif words == ["vanish"]:
            return False
        self.say("ok " + line.strip())
        return True

    def run(self):
        self.say(self.path)
        stdin = sys.stdin.fileno()
        watch = [self.master, stdin]
        while True:
            ready, _, _ = select.select(watch, [], [])
            if self.master in ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if chunk:
                    self.feed(chunk)
            if stdin in ready:
                line = sys.stdin.readline()
                # End of input means the driver went away: do not linger.
                if not line or not self.control(line):
                    break
        if self.link:
            os.unlink(self.link)
        os.close(self.slave)
        os.close(self.master)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fault", choices=FAULTS, default="none")
    parser.add_argument("--link", help="make the port a symbolic link at this path to the pty")
    args = parser.parse_args()
    Fixture(args.fault, args.link).run()


if __name__ == "__main__":
    main()

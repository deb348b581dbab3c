#!/usr/bin/python3
"""Runs tools/virtual_dongle with every package connection under cProfile, for the
socket benchmark: each connection's statistics go to PROFILE_DIR/connection-N.prof
when it ends. Arguments are the virtual dongle's.

  VDONGLE_PROFILE_DIR=/tmp/prof bench/farrow_socket/profile_package_server.py \\
      --no-mqtt --no-ftp --package-port 0 --address 127.0.14.90 --data-dir /tmp/vd
  build/bench/farrow_socket/bench_socket_send_file --runs 1 \\
      --server 127.0.14.90:PORT --server-data /tmp/vd
  /usr/bin/python3 -m pstats /tmp/prof/connection-1.prof   (sort tottime, stats 25)
"""

import cProfile
import itertools
import os
import sys

TOOL_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "virtual_dongle")
sys.path.insert(0, TOOL_DIR)

from vdongle import package_server  # noqa: E402
import virtual_dongle  # noqa: E402

_counter = itertools.count(1)
_run = package_server._Connection.run


def _profiled_run(self):
    out_dir = os.environ.get("VDONGLE_PROFILE_DIR", ".")
    os.makedirs(out_dir, exist_ok=True)
    profile = cProfile.Profile()
    profile.enable()
    try:
        _run(self)
    finally:
        profile.disable()
        profile.dump_stats(os.path.join(out_dir, f"connection-{next(_counter)}.prof"))


package_server._Connection.run = _profiled_run

if __name__ == "__main__":
    sys.exit(virtual_dongle.main(sys.argv[1:]))

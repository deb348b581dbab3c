"""Shared test helpers: import path and a populated device in a temp folder."""

import os
import sys
import tempfile

TOOL_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if TOOL_DIR not in sys.path:
    sys.path.insert(0, TOOL_DIR)

from vdongle.device import Device  # noqa: E402


def make_device(test_case, populate=True):
    tmp = tempfile.TemporaryDirectory(prefix="vdongle-test-")
    test_case.addCleanup(tmp.cleanup)
    device = Device(tmp.name, "127.0.0.1", 0, max_sleep_s=2.0)
    test_case.addCleanup(device.ftp.stop)
    if populate:
        device.populate()
    return device

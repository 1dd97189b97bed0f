"""The simulator's wall clock: real time plus an offset that a test may set, so that a daemon
started under the same offset (tests/sim/clock_shift.c) agrees with the venue on the time."""

import os
import time

_offset_ms = int(os.environ.get("SIM_CLOCK_OFFSET_MS", "0") or 0)


def set_offset_ms(offset):
    global _offset_ms
    _offset_ms = int(offset)


def offset_ms():
    return _offset_ms


def now_ms():
    return int(time.time() * 1000) + _offset_ms

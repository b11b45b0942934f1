# SPDX-License-Identifier: GPL-3.0-or-later
# Waits release the GIL and end on Ctrl-C: a timer thread sends SIGINT to the process while the
# main thread waits for an outcome that does not come.
import os
import signal
import threading
import time

import pytest

import ardley
import ardley.sim

from conftest import ramp


def interrupt_after(seconds):
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize(
    "op, wait",
    [
        ("ImageDownload.StartDownload", lambda d: d.download(ardley.Project(free=[ramp("slow")]))),
        ("ImageDownload.StartVerify", lambda d: d.download(ardley.Project(free=[ramp("slow")]))),
        ("CompensationTableDownload.StartDownload", lambda d: d.download_lut(
            ardley.Lut({0: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0))),
    ],
    ids=["download", "verify", "compensation"],
)
def test_ctrl_c_ends_a_wait_and_leaves_no_subscription(device, op, wait):
    ardley.sim.add_fault(op=op, action="no_event")
    ticks = []
    stop_ticking = threading.Event()

    def tick():
        while not stop_ticking.wait(0.01):
            ticks.append(1)

    ticker = threading.Thread(target=tick)
    ticker.start()
    timer = interrupt_after(0.5)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            wait(device)
    finally:
        timer.cancel()
        stop_ticking.set()
        ticker.join()
    # Ended well before the 30 s / 15 s time-out, and the other thread ran meanwhile.
    assert time.monotonic() - started < 5.0
    assert len(ticks) > 10
    assert ardley.sim.subscriptions("SIM0") == 0
    assert ardley.sim.Device("SIM0").connected

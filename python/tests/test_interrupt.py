# SPDX-License-Identifier: GPL-3.0-or-later
# Waits release the GIL and end on Ctrl-C: a timer thread sends SIGINT to the process while the
# main thread waits for an outcome that does not come.
import logging
import os
import subprocess
import sys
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


def test_ctrl_c_while_the_device_starts_to_play(device, project, caplog):
    # Lines are logged while the interrupt is pending: they must not hide it.
    caplog.set_level(logging.INFO, logger="ardley")
    device.download(project)
    ardley.sim.add_fault(op="ImagePlayer.Play", action="delay", delay_ms=2000)
    timer = interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            device.play("a")
    finally:
        timer.cancel()
    # Nothing is left playing, and the next play goes as any other.
    assert device.playback == "idle"
    assert ardley.sim.Device("SIM0").players_alive == 0
    ardley.sim.clear_faults()
    device.play("b")
    assert device.playing
    device.stop("immediate")
    assert device.playback == "idle"


def test_ctrl_c_while_the_device_takes_the_stop(device, project):
    device.download(project)
    device.play("a")
    ardley.sim.add_fault(op="ImagePlayer.Stop", action="delay", delay_ms=1000)
    timer = interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            device.stop("immediate")
    finally:
        timer.cancel()
    # The Stop the device took still counts; the state reads what the device does.
    ardley.sim.clear_faults()
    device.stop("immediate")
    assert device.playback == "idle"
    device.play("c")
    assert device.playing
    device.stop("immediate")


def test_ctrl_c_ends_a_slow_connect_within_its_slice(world):
    ardley.sim.add_fault(op="Connect", action="delay", delay_ms=2000)
    timer = interrupt_after(0.3)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            ardley.connect("SIM0")
    finally:
        timer.cancel()
    assert time.monotonic() - started < 1.5
    # The abandoned attempt closes its link once its Connect returns, and gives the port back.
    ardley.sim.clear_faults()
    deadline = time.monotonic() + 10
    while True:
        try:
            ardley.connect("SIM0").close()
            break
        except ardley.Error as busy:
            assert busy.kind == "busy" and time.monotonic() < deadline
            time.sleep(0.1)
    assert ardley.sim.journal_calls("SIM0").count("Disconnect()") == 2


EXIT_SCRIPT = """
import threading, time, sys
import numpy as np
import ardley, ardley.sim
ardley.sim.configure({"systems": [{"port": "SIM0"}]})
ardley.sim.add_fault(op=sys.argv[1], action="delay", delay_ms=3000)
dev = ardley.connect("SIM0")
points = np.zeros((64, 1, 3)); points[:, 0, 0] = 50.0
proj = ardley.Project(free=[ardley.Image("x", points, clock_hz=1e5)])
lut = ardley.Lut({0: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0)
if sys.argv[2] == "play":
    dev.download(proj)
work = {"download": lambda: dev.download(proj), "download_lut": lambda: dev.download_lut(lut),
        "play": lambda: dev.play("x")}[sys.argv[2]]
threading.Thread(target=work, daemon=True).start()
time.sleep(0.5)
print("leaving")
"""


@pytest.mark.parametrize(
    "op, call",
    [
        ("ImageDownload.StartDownload", "download"),
        ("CompensationTableDownload.StartDownload", "download_lut"),
        ("ImagePlayer.Play", "play"),
    ],
)
def test_the_interpreter_ends_cleanly_while_a_daemon_thread_waits(tmp_path, op, call):
    script = tmp_path / "leave.py"
    script.write_text(EXIT_SCRIPT)
    ended = subprocess.run(
        [sys.executable, str(script), op, call], capture_output=True, text=True, timeout=60, env=os.environ
    )
    assert (ended.returncode, ended.stdout, ended.stderr) == (0, "leaving\n", "")

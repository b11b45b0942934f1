# SPDX-License-Identifier: GPL-3.0-or-later
# Finite playback: a number of passes after which the device stops on its own, the session's model
# following it, and the ways a script waits for that end.
import logging
import os
import signal
import threading
import time

import numpy as np
import pytest

import ardley
import ardley.sim


def image(name, n, **kw):
    points = np.zeros((n, 1, 3))
    points[:, 0, 0] = 50.0
    points[:, 0, 1] = 40.0
    return ardley.Image(name, points, **kw)


@pytest.fixture
def timed(device):
    """SIM0 holding "short" (passes of 0.2 s at its own 1 kHz clock) and "long" (passes of 20 s)."""
    device.download(ardley.Project(free=[image("short", 200, clock_hz=1e3), image("long", 2000, clock_hz=100.0)]))
    ardley.sim.clear_journal()
    return device


def player_calls(name):
    return [c for c in ardley.sim.journal_calls("SIM0") if c.startswith(f'ImagePlayer("{name}"')]


def test_a_finite_play_ends_on_its_own_near_its_estimated_end(timed, caplog):
    caplog.set_level(logging.INFO, logger="ardley")
    passes_before = ardley.sim.Device("SIM0").player["passes_completed"]
    timed.play("short", repeats=3)
    assert repr(timed) == "<ardley.Device port='SIM0' playing 'short' rpts=3>"
    assert ardley.sim.Device("SIM0").player["repeats"] == "PROGRAM"
    device_idle = None
    while True:
        # The model first: once it reads idle, the device must be idle already.
        playing = timed.playing
        device_playing = ardley.sim.Device("SIM0").player["mode"] != "idle"
        if not device_playing and device_idle is None:
            device_idle = time.monotonic()
        if not playing:
            assert not device_playing, "playing turned False while the device still played"
            break
        time.sleep(0.002)
    model_idle = time.monotonic()
    # The end is estimated from Play's return with a small margin: shortly after the device's.
    assert model_idle - device_idle < 0.5
    assert ardley.sim.Device("SIM0").player["passes_completed"] - passes_before == 3
    assert timed.playback == "idle"
    # The device stopped on its own: no Stop was sent.
    assert player_calls("short") == [
        'ImagePlayer("short", kHz(1.0))',
        'ImagePlayer("short").Config(rpts=PROGRAM, clk=INTERNAL, trig=CONTINUOUS)',
        'ImagePlayer("short").Play(CONTINUOUS)',
    ]
    timed.stop()  # writes the playback's last lines; nothing is left to stop
    lines = [r.getMessage() for r in caplog.records if r.name == "ardley"]
    assert lines == [
        "[Play] short | clock=Image file clock (image clk=1.000 kHz) | trigger=Continuous | rpts=3",
        "[Play] short ended after 3 passes.",
    ]
    # The next play goes as any other; a playback without repeats repeats for ever, as ever.
    timed.play("short")
    assert ardley.sim.Device("SIM0").player["repeats"] == "FOREVER"
    timed.stop("immediate")
    assert 'ImagePlayer("short").Config(rpts=FOREVER, clk=INTERNAL, trig=CONTINUOUS)' in player_calls("short")


def test_waiting_for_the_end(timed):
    started = time.monotonic()
    timed.play("short", repeats=2, wait=True)
    assert time.monotonic() - started >= 0.4
    assert not timed.playing and ardley.sim.Device("SIM0").player["mode"] == "idle"
    assert timed.wait() is True

    timed.play("short", repeats=2)
    assert timed.playing
    assert timed.wait(timeout_s=10) is True
    assert not timed.playing

    # A time-out that passes first says so and leaves the playback running.
    timed.play("long", repeats=1)
    assert timed.wait(timeout_s=0.2) is False
    assert timed.playing
    timed.stop("immediate")


def test_a_wait_ends_by_a_stop_from_another_thread(timed):
    timed.play("long")
    stopper = threading.Timer(0.3, lambda: timed.stop("immediate"))
    stopper.start()
    try:
        assert timed.wait(timeout_s=10) is True
    finally:
        stopper.join()
    assert not timed.playing


@pytest.mark.parametrize(
    "play, warning",
    [
        (lambda d: d.play("long"), "The playback repeats until stop(): there is no end to wait for"),
        (lambda d: d.play("short", trigger="external", repeats=2), "its end is not known"),
    ],
    ids=["for ever", "external gate"],
)
def test_a_wait_without_an_end_returns_at_once_and_says_why(timed, caplog, play, warning):
    play(timed)
    started = time.monotonic()
    assert timed.wait() is False
    assert time.monotonic() - started < 5
    assert any(warning in r.getMessage() for r in caplog.records if r.levelno == logging.WARNING)
    assert timed.playing
    timed.stop("immediate")


def interrupt_after(seconds):
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize(
    "wait",
    [lambda d: d.play("long", repeats=1, wait=True), lambda d: (d.play("long", repeats=1), d.wait())],
    ids=["play(wait=True)", "wait()"],
)
def test_ctrl_c_ends_the_wait_and_leaves_the_playback_running(timed, wait):
    timer = interrupt_after(0.3)
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            wait(timed)
    finally:
        timer.cancel()
    assert time.monotonic() - started < 5
    assert timed.playing and ardley.sim.Device("SIM0").player["mode"] == "playing"
    timed.stop("immediate")
    assert timed.playback == "idle"


@pytest.mark.parametrize(
    "repeats, error, text",
    [
        (0, ValueError, "repeats must be 1 to 2147483647 passes (the library's limit), not 0"),
        (-2, ValueError, "not -2"),
        (2**31, ValueError, "not 2147483648"),
        (True, TypeError, "repeats must be a whole number of passes (int) or None, not bool"),
        (2.0, TypeError, "not float"),
        ("3", TypeError, "not str"),
    ],
)
def test_repeats_that_are_no_count_of_passes_are_refused(timed, repeats, error, text):
    with pytest.raises(error) as raised:
        timed.play("short", repeats=repeats)
    assert text in str(raised.value)
    assert not timed.playing
    assert player_calls("short") == []


def test_repeats_take_any_integer_and_wait_needs_them(timed):
    timed.play("short", repeats=np.int64(1), wait=True)
    assert ardley.sim.Device("SIM0").player["passes_completed"] >= 1
    with pytest.raises(ValueError, match="wait=True needs repeats"):
        timed.play("short", wait=True)
    assert not timed.playing

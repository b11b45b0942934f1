# SPDX-License-Identifier: GPL-3.0-or-later
# What a script gets wrong is refused at the call, with a clear error, and nothing it does ends the
# interpreter or touches freed memory: views that outlive their Device, signal handlers that use the
# Device while it waits, a closed Device, time-outs, complex points, NUL bytes and names that are no
# text.
import gc
import math
import os
import signal
import threading

import numpy as np
import pytest

import ardley
import ardley.sim

from conftest import ramp


def calls(port="SIM0"):
    return ardley.sim.journal_calls(port)


def test_the_amplitude_view_keeps_its_device(world):
    levels = ardley.connect("SIM0").amplitude
    gc.collect()
    levels[1] = 50
    assert levels[1] == 50.0
    assert calls()[-1] == "UpdateRFAmplitude(INDEPENDENT, 50.0, 1)"
    assert ardley.sim.Device("SIM0").connected
    del levels
    gc.collect()
    # The last reference gone, the Device closes its link as any dropped Device does.
    assert not ardley.sim.Device("SIM0").connected


def test_an_amplitude_set_on_a_temporary_device(world):
    ardley.connect("SIM0").amplitude[2] = 40
    gc.collect()
    assert "UpdateRFAmplitude(INDEPENDENT, 40.0, 2)" in calls()
    assert not ardley.sim.Device("SIM0").connected


def send_after(seconds, signum):
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signum))
    timer.start()
    return timer


@pytest.mark.parametrize(
    "fault, call",
    [
        ("ImagePlayer.Play", lambda d: d.play("a")),
        ("ImageDownload.StartDownload", lambda d: d.download(ardley.Project(free=[ramp("x")]))),
        ("CompensationTableDownload.StartDownload", lambda d: d.download_lut(
            ardley.Lut({0: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0))),
    ],
    ids=["play", "download", "compensation"],
)
@pytest.mark.parametrize("closes", [False, True], ids=["handler reads", "handler closes"])
def test_a_signal_handler_may_use_the_device_while_it_waits(device, project, fault, call, closes):
    device.download(project)
    ardley.sim.add_fault(op=fault, action="delay", delay_ms=1500)
    seen = []

    def handler(signum, frame):
        seen.append(device.playing)
        if closes:
            device.close()

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = send_after(0.3, signal.SIGUSR1)
    try:
        try:
            call(device)
            ended = None
        except ardley.Error as raised:
            ended = raised
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)
    assert len(seen) == 1
    if closes:
        # The call ends with the close: at worst an error of the closed link, never a hang.
        assert not ardley.sim.Device("SIM0").connected
        with pytest.raises(ardley.Error, match="is closed"):
            device.playing
    else:
        assert ended is None
        device.stop("immediate")


CLOSED_CALLS = {
    "port": lambda d: d.port,
    "dds_power": lambda d: setattr(d, "dds_power", 10),
    "read dds_power": lambda d: d.dds_power,
    "amplitude": lambda d: d.amplitude.__setitem__(1, 10),
    "amplifier": lambda d: setattr(d, "amplifier", True),
    "download": lambda d: d.download(ardley.Project(free=[ramp("x")])),
    "play": lambda d: d.play("x"),
    "stop": lambda d: d.stop(),
    "wait": lambda d: d.wait(),
    "playing": lambda d: d.playing,
    "download_lut": lambda d: d.download_lut(ardley.Lut({0: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0)),
    "store_lut": lambda d: d.store_lut(ardley.Lut({0: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0), "A"),
    "versions": lambda d: d.versions(),
}


@pytest.mark.parametrize("call", CLOSED_CALLS.values(), ids=CLOSED_CALLS.keys())
def test_a_closed_device_refuses_every_call_while_another_holds_the_port(world, call):
    closed = ardley.connect("SIM0")
    closed.download(ardley.Project(free=[ramp("x")]))
    closed.close()
    with ardley.connect("SIM0"):
        ardley.sim.clear_journal()
        with pytest.raises(ardley.Error, match=r"^This Device \(port 'SIM0'\) is closed") as raised:
            call(closed)
        assert raised.value.kind == "no device"
        assert calls() == []


def small_lut():
    return ardley.Lut({1: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0)


TIMED = {
    "download": lambda d, s: d.download(ardley.Project(free=[ramp("x")]), timeout_s=s),
    "download_lut": lambda d, s: d.download_lut(small_lut(), step_timeout_s=s),
}


@pytest.mark.parametrize("seconds", [math.nan, -1.0, 0.0, -math.inf])
@pytest.mark.parametrize("call", TIMED.values(), ids=TIMED.keys())
def test_a_time_out_that_is_no_time_is_refused(device, call, seconds):
    with pytest.raises(ValueError, match="positive number of seconds"):
        call(device, seconds)
    assert not any("Download" in c for c in calls())


@pytest.mark.parametrize("seconds", [math.inf, 9.3e9, 1e10, 1e19, 0.5])
@pytest.mark.parametrize("call", TIMED.values(), ids=TIMED.keys())
def test_long_and_endless_time_outs_wait(device, call, seconds):
    call(device, seconds)


def test_complex_values_are_refused_not_cut():
    points = np.zeros((2, 1, 3), dtype=complex)
    points[:, 0, 0] = 20.0 + 1j
    with pytest.raises(TypeError, match="complex"):
        ardley.Image("c", points)
    with pytest.raises(TypeError, match="complex"):
        ardley.Lut({1: np.array([[20.0, 1.0, 0.0], [200.0, 1j, 0.0]])}, 20.0, 200.0)
    with pytest.raises(TypeError, match="complex"):
        ardley.Image("c", np.zeros((2, 1, 3)), sync=np.array([1j, 0]))


@pytest.mark.parametrize("kind", ["project", "lut"])
def test_paths_as_text_bytes_and_path_objects(tmp_path, kind):
    thing = ardley.Project(free=[ramp("x", channels=1)]) if kind == "project" else small_lut()
    cls = ardley.Project if kind == "project" else ardley.Lut
    for path in [str(tmp_path / "s.f"), os.fsencode(tmp_path / "b.f"), tmp_path / "p.f"]:
        thing.save(path)
        cls.load(path)
    assert sorted(os.listdir(tmp_path)) == ["b.f", "p.f", "s.f"]
    for path in [str(tmp_path / "n\0ul.f"), os.fsencode(tmp_path / "n\0ul.f")]:
        with pytest.raises(ValueError, match="NUL"):
            thing.save(path)
        with pytest.raises(ValueError, match="NUL"):
            cls.load(path)
    assert sorted(os.listdir(tmp_path)) == ["b.f", "p.f", "s.f"]
    with pytest.raises(TypeError):
        thing.save(3)


BAD_NAME = "scan\udcff"

NAMED = {
    "image": lambda d: ardley.Image(BAD_NAME, np.zeros((1, 1, 3))),
    "group": lambda d: ardley.Project(groups=[(BAD_NAME, [])]),
    "play": lambda d: d.play(BAD_NAME),
    "store_lut": lambda d: d.store_lut(small_lut(), BAD_NAME),
    "connect": lambda d: ardley.connect(BAD_NAME),
}


@pytest.mark.parametrize("call", NAMED.values(), ids=NAMED.keys())
def test_a_name_that_is_no_text_is_named_in_the_error(device, call):
    with pytest.raises(TypeError) as raised:
        call(device)
    assert "'scan\\udcff' is not valid text" in str(raised.value)

# SPDX-License-Identifier: GPL-3.0-or-later
# The device through the module, against the simulator and its journal: connect, download, play and
# stop, RF levels and the amplifier rule, compensation tables, versions, and the log lines.
import logging

import numpy as np
import pytest

import ardley
import ardley.sim

from conftest import fast, ramp


def calls(port="SIM0"):
    return ardley.sim.journal_calls(port)


def test_scan_lists_the_default_systems_without_a_setting():
    ardley.sim.reset()
    assert [(s.port, s.model) for s in ardley.scan()] == [("SIM0", "Feld DDS-4"), ("SIM1", "Feld DDS-2")]


def test_scan_leaves_out_the_model_the_program_does_not_drive():
    ardley.sim.configure(
        {
            "systems": [
                fast("A", synthesiser={"model": "Pellix"}),
                fast("B", synthesiser={"model": "pellix"}),
                fast("C"),
            ]
        }
    )
    assert [s.port for s in ardley.scan()] == ["B", "C"]


@pytest.mark.parametrize(
    "system, message",
    [
        (
            {"connect": "fail", "connect_error": "No answer", "open": "false"},
            "Connect() failed (No answer); Open() returned False",
        ),
        (
            {"connect": "fail", "connect_error": "No answer", "open": "fail", "open_error": "Port busy"},
            "Connect() failed (No answer); Open() also failed (Port busy)",
        ),
        ({"connect": "fail", "connect_error": "No answer"}, "No answer"),
        (
            {"synthesiser": {"valid": False}},
            "Synthesiser is not valid on this system (check interface/connection).",
        ),
    ],
    ids=["open returns false", "open fails", "second connect fails", "synthesiser not valid"],
)
def test_connect_failures_carry_the_programs_texts(system, message):
    ardley.sim.configure({"systems": [fast("SIM0", **system)]})
    with pytest.raises(ardley.Error) as raised:
        ardley.connect("SIM0")
    assert str(raised.value) == message
    assert not ardley.sim.Device("SIM0").connected


def test_connect_recovers_through_open():
    ardley.sim.configure({"systems": [fast("SIM0", connect="fail_first")]})
    ardley.sim.clear_journal()
    with ardley.connect("SIM0") as device:
        assert device.port == "SIM0"
    assert calls()[:4] == ["Connect()", "Open()", "Connect()", "FeldSynthesiser.IsValid()"]


def test_connect_sends_no_rf_settings_and_exit_disconnects(world):
    with ardley.connect("SIM0"):
        assert ardley.sim.Device("SIM0").connected
    assert calls() == ["Connect()", "FeldSynthesiser.IsValid()", "SignalPath()", "SystemFunc()", "Disconnect()"]
    assert not ardley.sim.Device("SIM0").connected


def test_connect_to_an_unknown_port(world):
    with pytest.raises(ardley.Error, match="No system found on port 'USB9'."):
        ardley.connect("USB9")


def test_download_reports_progress_and_logs_each_image(device, project, caplog):
    caplog.set_level(logging.INFO, logger="ardley")
    seen = []
    device.download(project, progress=lambda done, total: seen.append((done, total)))
    assert seen == [(1, 3), (2, 3), (3, 3)]
    assert [r.getMessage() for r in caplog.records if r.name == "ardley"] == [
        "[DL] 1/3 Download+Verify: a",
        "[DL] 2/3 Download+Verify: b",
        "[DL] 3/3 Download+Verify: c",
    ]
    assert ardley.sim.Device("SIM0").image_names == ["a", "b", "c"]
    assert ardley.sim.subscriptions("SIM0") == 0


@pytest.mark.parametrize(
    "fault, properties, timeout_s, message, images_on_device, fields",
    [
        (
            dict(op="ImageDownload.StartVerify", occurrence=2, action="send_event",
                 event={"code": "VERIFY_FAIL", "args": [128, 3]}),
            {},
            30.0,
            "[DL] Verify failed 'b' (args=(128, 3))",
            ["a", "b"],
            dict(kind="verify failed", subject="b", phase="verify", offset=128, bytes_needed=None),
        ),
        (
            None,
            {"image_memory_bytes": 400},
            30.0,
            # 288 bytes each: the second finds 112 bytes left.
            "[DL] Download failed 'b' (event=3, args=(288, 112))",
            ["a"],
            dict(kind="memory full", subject="b", phase="download", bytes_needed=288, bytes_free=112),
        ),
        (
            dict(op="ImageDownload.StartDownload", name="b", action="send_event",
                 event={"code": "DOWNLOAD_FAIL_TRANSFER_ABORT", "args": [4096, "cable unplugged"]}),
            {},
            30.0,
            "[DL] Download failed 'b' (event=4, args=(4096, b'cable unplugged'))",
            ["a"],
            dict(kind="transfer aborted", offset=4096, library_text="cable unplugged"),
        ),
        (
            dict(op="ImageDownload.StartDownload", name="c", action="no_event"),
            {},
            1.0,
            "[DL] Timeout downloading 'c' (1s)",
            ["a", "b"],
            dict(kind="time-out", subject="c", phase="download", seconds=1),
        ),
        (
            dict(op="ImageDownload.StartVerify", name="a", action="no_event"),
            {},
            1.0,
            "[DL] Timeout verifying 'a' (1s)",
            ["a"],
            dict(kind="time-out", subject="a", phase="verify", seconds=1, offset=None),
        ),
    ],
    ids=["verify fails on the second image", "memory full", "transfer abort", "no download outcome",
         "no verify outcome"],
)
def test_download_failures_carry_the_startup_downloads_texts(
    device, project, fault, properties, timeout_s, message, images_on_device, fields
):
    if fault:
        ardley.sim.add_fault(**fault)
    if properties:
        ardley.sim.Device("SIM0").set_properties(properties)
    progress = []
    with pytest.raises(ardley.Error) as raised:
        device.download(project, progress=lambda done, total: progress.append(done), timeout_s=timeout_s)
    assert str(raised.value).startswith(message)
    # What the failure is, for a script to branch on without reading the text.
    assert {name: getattr(raised.value, name) for name in fields} == fields
    assert raised.value.words
    # The first failure ends the download; nothing after it is tried.
    failed_at = "abc".index(message.split("'")[1])
    assert progress == list(range(1, failed_at + 1))
    assert not any(f'ImageDownload("{later}")' in c for later in "abc"[failed_at + 1:] for c in calls())
    assert ardley.sim.Device("SIM0").image_names == images_on_device
    assert ardley.sim.subscriptions("SIM0") == 0


def player_calls(name):
    return [c for c in calls() if c.startswith(f'ImagePlayer("{name}"')]


@pytest.mark.parametrize(
    "image, kw, player, log",
    [
        ("a", {}, 'ImagePlayer("a", kHz(250.0))', "clock=Image file clock (image clk=250.000 kHz)"),
        ("b", {}, 'ImagePlayer("b", 4)', "clock=Image file clock (image ext_div=4)"),
        ("c", {}, 'ImagePlayer("c", kHz(100.0))', "clock=Image file clock (image clk=100.000 kHz)"),
        ("a", {"clock": "user", "user_hz": 12.5e3}, 'ImagePlayer("a", kHz(12.5))', "clock=User defined (12.500 kHz)"),
        ("a", {"clock": "external", "ext_divide": 3}, 'ImagePlayer("a", 3)', "clock=External (ext_div=3)"),
    ],
    ids=["image clock", "image divide", "fallback", "user clock", "external clock"],
)
def test_play_chooses_the_clock_as_the_playback_worker(device, project, caplog, image, kw, player, log):
    caplog.set_level(logging.INFO, logger="ardley")
    device.download(project)
    ardley.sim.clear_journal()
    device.play(image, **kw)
    assert device.playing
    assert ardley.sim.Device("SIM0").player["mode"] == "playing"
    device.stop(wait=True)
    # A graceful stop on the internal clock ends with the pass; on an external clock its end is
    # not known, so the device may still play.
    external = "ext_div" in log
    assert device.playback == ("stopping" if external else "idle")
    assert device.playing == external
    assert player_calls(image)[0] == player
    assert player_calls(image)[-3:] == [
        f'ImagePlayer("{image}").Play(CONTINUOUS)',
        f'ImagePlayer("{image}").Stop(GRACEFULLY)',
        f'ImagePlayer("{image}").Stop(GRACEFULLY)',
    ]
    lines = [r.getMessage() for r in caplog.records if r.name == "ardley" and not r.getMessage().startswith("[DL]")]
    expected_play = f"[Play] {image} | {log} | trigger=Continuous | rpts=FOREVER"
    fallback = ["[Cfg] Image ClockRate not set; using 100.0 kHz fallback."] if image == "c" and not kw else []
    unknown_end = (
        ["The playback runs on an external clock or gate: the end of its pass is not known; "
         "stop(style='immediate') ends it at once."]
        if external
        else []
    )
    assert lines == fallback + [expected_play, "[Stop] Stop requested (Graceful)..."] + unknown_end


def test_immediate_stop_and_external_trigger(device, project):
    device.download(project)
    device.play("a", trigger="external")
    assert ardley.sim.Device("SIM0").player["mode"] == "waiting_trigger"
    device.stop("immediate")
    assert player_calls("a")[-3:] == [
        'ImagePlayer("a").Play(EXTERNAL)',
        'ImagePlayer("a").Stop(IMMEDIATELY)',
        'ImagePlayer("a").Stop(IMMEDIATELY)',
    ]


@pytest.mark.parametrize(
    "first, second, resets",
    [
        ({"clock": "external"}, {}, True),
        ({"trigger": "external"}, {"clock": "user"}, True),
        ({"clock": "external"}, {"trigger": "external"}, False),
        ({}, {}, False),
    ],
    ids=["external clock then image clock", "external gate then user clock", "external stays external",
         "never external"],
)
def test_leaving_external_modes_resets_the_device(device, project, caplog, first, second, resets):
    caplog.set_level(logging.INFO, logger="ardley")
    device.download(project)
    device.play("b", **first)
    device.stop("immediate")
    ardley.sim.clear_journal()
    caplog.clear()
    device.play("c", **second)
    device.stop()
    reset_calls = [
        'ImagePlayer("a", kHz(100.0))',
        'ImagePlayer("a").Config(rpts=NONE, clk=INTERNAL, trig=CONTINUOUS)',
        'ImagePlayer("a").Play(CONTINUOUS)',
        'ImagePlayer("a").Stop(IMMEDIATELY)',
    ]
    assert player_calls("a") == (reset_calls if resets else [])
    forcing = [r for r in caplog.records if r.getMessage() == "[Cfg] Forcing reset from EXTERNAL mode..."]
    assert len(forcing) == (1 if resets else 0)
    if resets:
        player = ardley.sim.Device("SIM0").player
        assert not player["latched_external_clock"] and not player["latched_external_trigger"]


def test_play_finds_images_left_on_the_device(world):
    ardley.sim.configure({"systems": [fast("SIM0", image_table=[{"name": "old", "points": 4}])]})
    with ardley.connect("SIM0") as device:
        device.play("old")
        device.stop()
    assert player_calls("old")[0] == 'ImagePlayer("old", kHz(100.0))'


def test_a_name_not_on_the_device(device, project):
    device.download(project)
    with pytest.raises(ardley.Error, match="^Image 'nope' not found in device image table.$"):
        device.play("nope")
    assert not device.playing


def test_a_second_play_while_playing_is_refused(device, project):
    device.download(project)
    device.play("a")
    with pytest.raises(ardley.Error, match="stop it first"):
        device.play("b")
    device.stop()


def test_a_player_that_fails_raises_the_workers_text(device, project):
    device.download(project)
    ardley.sim.add_fault(op="ImagePlayer.Play", text="Trigger input shorted")
    with pytest.raises(ardley.Error, match="^Trigger input shorted$"):
        device.play("a")
    assert not device.playing
    assert ardley.sim.Device("SIM0").players_alive == 0


def test_leaving_the_block_stops_the_playback_it_started(world, project):
    with ardley.connect("SIM0") as device:
        device.download(project)
        device.play("a")
    assert calls()[-2:] == ['ImagePlayer("a").Stop(GRACEFULLY)', "Disconnect()"]
    assert ardley.sim.Device("SIM0").players_alive == 0


@pytest.mark.parametrize("bad", [{"clock": "internal"}, {"trigger": "gate"}])
def test_unknown_selector_values(device, bad):
    with pytest.raises(ValueError):
        device.play("a", **bad)


def test_rf_levels_go_to_the_device_and_read_back_as_set(device):
    assert (device.dds_power, device.amplitude[1], device.amplitude[2], device.amplifier) == (None,) * 4
    device.dds_power = 0
    device.amplitude[1] = 51
    device.amplitude[2] = 52.5
    assert (device.dds_power, device.amplitude[1], device.amplitude[2]) == (0.0, 51.0, 52.5)
    assert calls()[-3:] == [
        "UpdateDDSPowerLevel(0.0)",
        "UpdateRFAmplitude(INDEPENDENT, 51.0, 1)",
        "UpdateRFAmplitude(INDEPENDENT, 52.5, 2)",
    ]
    with pytest.raises(IndexError):
        device.amplitude[3] = 10


@pytest.mark.parametrize(
    "op, setter, line",
    [
        ("UpdateDDSPowerLevel", lambda d: setattr(d, "dds_power", 10), "[DDS] Failed: DAC down"),
        ("UpdateRFAmplitude", lambda d: d.amplitude.__setitem__(2, 10), "[CH2] Failed: DAC down"),
    ],
    ids=["dds", "channel 2"],
)
def test_rf_failures_log_the_windows_line_and_raise(device, caplog, op, setter, line):
    ardley.sim.add_fault(op=op, text="DAC down")
    # Raised as logged, in the one form of the amplifier's failures; the library's text apart.
    with pytest.raises(ardley.Error) as raised:
        setter(device)
    assert (str(raised.value), raised.value.library_text) == (line, "DAC down")
    assert line in [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert (device.dds_power, device.amplitude[2]) == (None, None)


@pytest.mark.parametrize(
    "state, fault, sent, amplifier, error",
    [
        (True, None, ["EnableAmplifier(true)", "EnableRFChannels(true, true)"], True, None),
        (False, None, ["EnableAmplifier(false)", "EnableRFChannels(false, false)"], False, None),
        (True, "EnableAmplifier", ["EnableAmplifier(true)"], None, "[AMP] Failed: interlock"),
        # Off must mean no RF out: the RF channels go off although the amplifier did not answer.
        (False, "EnableAmplifier", ["EnableAmplifier(false)", "EnableRFChannels(false, false)"], None,
         "[AMP] Failed: interlock"),
        (True, "EnableRFChannels", ["EnableAmplifier(true)", "EnableRFChannels(true, true)"], True,
         "[AMP] EnableRFChannels not applied: interlock"),
    ],
    ids=["on", "off", "on fails", "off fails", "channels fail"],
)
def test_amplifier_rule_of_the_window(device, caplog, state, fault, sent, amplifier, error):
    caplog.set_level(logging.INFO, logger="ardley")
    if fault:
        ardley.sim.add_fault(op=fault, text="interlock")
    ardley.sim.clear_journal()
    if error:
        with pytest.raises(ardley.Error) as raised:
            device.amplifier = state
        assert (str(raised.value), raised.value.library_text) == (error, "interlock")
    else:
        device.amplifier = state
    assert calls() == sent
    assert device.amplifier is amplifier
    messages = [r.getMessage() for r in caplog.records]
    assert messages[0] == f"[AMP] Toggle -> {state}"
    assert messages[1:] == ([error] if error else [])


def lut(channels):
    tables = {}
    for channel in channels:
        table = np.zeros((16, 3))
        table[:, 0] = np.linspace(20.0, 200.0, 16)
        table[:, 1] = 80.0
        tables[channel] = table
    return ardley.Lut(tables, 20.0, 200.0)


def test_lut_download_and_store_per_channel(device):
    assert device.download_lut(lut([1, 3])) == ["CH1", "CH3"]
    assert ardley.sim.Device("SIM0").filled_slots == [1, 3]
    assert device.store_lut(lut([1, 3]), "  LUT1 ") == ["LUT1_CH1", "LUT1_CH3"]
    assert ardley.sim.Device("SIM0").stored_names == ["LUT1_CH1", "LUT1_CH3"]
    assert ardley.sim.subscriptions("SIM0") == 0


def test_lut_download_and_store_global(device):
    assert device.download_lut(lut([0])) == []
    assert ardley.sim.Device("SIM0").filled_slots == [1, 2, 3, 4]
    assert device.store_lut(lut([0]), "FACTORY") == ["FACTORY"]
    assert "EnableImagePathCompensation(ACTIVE, ACTIVE)" in calls()


@pytest.mark.parametrize("name", ["", "   ", "with space", "a.b", "x" * 25])
def test_store_name_check(device, name):
    with pytest.raises(
        ardley.Error, match="^Stored name must be 1-24 characters using only letters, numbers, '_' or '-'.$"
    ):
        device.store_lut(lut([0]), name)
    assert ardley.sim.Device("SIM0").stored_names == []


def test_lut_failures_carry_the_tabs_texts(device):
    ardley.sim.add_fault(op="CompensationTableDownload.StartVerify", action="no_event")
    with pytest.raises(ardley.Error, match="Timed out waiting for"):
        device.download_lut(lut([2]), step_timeout_s=0.5)
    assert ardley.sim.subscriptions("SIM0") == 0


def test_versions_as_the_about_tab_reads_them(device):
    assert device.versions() == {
        "connection": "SIM0",
        "device_model": "Feld CTL-4",
        "device_description": "Feld synthesiser controller",
        "controller_version": "2.7.1",
        "synthesiser_version": "2.7.1",
        "library_version": "1.0.0 (simulated devices)",
    }
    ardley.sim.add_fault(op="FeldSynthesiser.GetVersion", text="no answer")
    assert device.versions()["synthesiser_version"] is None


def test_operations_after_close_raise(world):
    device = ardley.connect("SIM0")
    device.close()
    with pytest.raises(ardley.Error):
        device.dds_power = 20


def test_a_second_connection_to_a_held_port_is_refused(device):
    ardley.sim.clear_journal()
    with pytest.raises(ardley.Error) as raised:
        ardley.connect("SIM0")
    assert str(raised.value) == "The system on port 'SIM0' is already connected in this program."
    assert raised.value.kind == "busy"
    # The first connection is untouched: nothing reached the link, and it still works.
    assert calls() == []
    device.dds_power = 10
    assert calls() == ["UpdateDDSPowerLevel(10.0)"]


def test_the_port_is_free_again_after_close(world):
    ardley.connect("SIM0").close()
    ardley.connect("SIM0").close()


def test_stop_waits_for_the_pass_when_asked(device):
    # 200 points at 1 kHz: a pass of 0.2 s, which a graceful stop plays out.
    device.download(ardley.Project(free=[ramp("slow", n=200)]))
    device.play("slow", clock="user", user_hz=1e3)
    device.stop()
    assert device.playback == "stopping"
    assert device.playing
    assert ardley.sim.Device("SIM0").player["mode"] == "stopping"
    device.stop(wait=True)
    assert device.playback == "idle"
    assert not device.playing
    assert ardley.sim.Device("SIM0").player["mode"] == "idle"


def test_a_refused_stop_leaves_the_playback_unknown(device, project):
    device.download(project)
    device.play("a")
    ardley.sim.add_fault(op="ImagePlayer.Stop", action="raise", text="Stop refused")
    with pytest.raises(ardley.Error) as raised:
        device.stop()
    assert raised.value.kind == "device refused"
    assert device.playback == "unknown"
    assert device.playing
    ardley.sim.clear_faults()
    device.stop(style="immediate")
    assert device.playback == "idle"
    assert ardley.sim.Device("SIM0").player["mode"] == "idle"


@pytest.mark.parametrize(
    "kw, message",
    [
        ({"user_hz": 50e3}, "user_hz applies to clock='user' only, not clock='image'"),
        ({"clock": "external", "user_hz": 50e3}, "user_hz applies to clock='user' only, not clock='external'"),
        ({"ext_divide": 2}, "ext_divide applies to clock='external' only, not clock='image'"),
        ({"clock": "user", "ext_divide": 2}, "ext_divide applies to clock='external' only, not clock='user'"),
        ({"clock": "user", "user_hz": float("nan")}, "user_hz must be a finite number above 0, not nan"),
        ({"clock": "user", "user_hz": 0}, "user_hz must be a finite number above 0, not 0.0"),
        # The old kHz keyword warns, then goes the same way.
        ({"user_khz": 50}, "user_hz applies to clock='user' only, not clock='image'"),
        ({"clock": "external", "ext_divide": 0}, "ext_divide must be 1 or more, not 0"),
    ],
    ids=["user rate with the image clock", "user rate with the external clock", "divide with the image clock",
         "divide with the user clock", "user rate nan", "user rate 0", "divide 0", "old kHz keyword"],
)
@pytest.mark.filterwarnings("ignore:user_khz is deprecated")
def test_a_setting_the_chosen_clock_does_not_read_is_refused(device, project, kw, message):
    device.download(project)
    ardley.sim.clear_journal()
    with pytest.raises(ValueError) as raised:
        device.play("a", **kw)
    assert str(raised.value) == message
    assert calls() == [] and not device.playing


def test_play_takes_an_image_and_plays_it_with_its_own_clock(world):
    # Left on the device by an earlier run: by name alone its clock is not known.
    ardley.sim.configure({"systems": [fast("SIM0", image_table=[{"name": "old", "points": 8}])]})
    with ardley.connect("SIM0") as device:
        device.play(ramp("old", clock_hz=40e3))
        device.stop("immediate")
        device.play(ramp("old", ext_divide=6))
        device.stop("immediate")
    assert player_calls("old")[0] == 'ImagePlayer("old", kHz(40.0))'
    assert 'ImagePlayer("old", 6)' in player_calls("old")


def test_a_failed_download_keeps_the_clocks_and_warns_of_the_unverified_image(device, project, caplog):
    ardley.sim.add_fault(op="ImageDownload.StartVerify", occurrence=2, action="send_event",
                         event={"code": "VERIFY_FAIL", "args": [128, 3]})
    with pytest.raises(ardley.Error):
        device.download(project)
    ardley.sim.clear_faults()
    caplog.set_level(logging.INFO, logger="ardley")
    warnings = lambda: [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    device.play("a")
    device.stop("immediate")
    assert player_calls("a")[0] == 'ImagePlayer("a", kHz(250.0))'
    assert warnings() == []
    device.play("b")
    device.stop("immediate")
    assert 'ImagePlayer("b", 4)' in player_calls("b")
    assert warnings() == ["Image 'b' failed its verification: the device may hold other points than were sent."]
    # A download that verifies it ends the warning.
    device.download(ardley.Project(free=[ramp("b", ext_divide=4)]))
    caplog.clear()
    device.play("b")
    device.stop("immediate")
    assert warnings() == []


def test_a_name_whose_clock_is_not_known_warns(world, caplog):
    ardley.sim.configure({"systems": [fast("SIM0", image_table=[{"name": "old", "points": 8}])]})
    caplog.set_level(logging.INFO, logger="ardley")
    with ardley.connect("SIM0") as device:
        device.play("old")
        device.stop("immediate")
        device.play("old", clock="user", user_hz=10e3)
        device.stop("immediate")
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Image 'old': its clock data are not known here (neither given nor downloaded through this Device); "
        "the device plays it at the library's fallback rate."
    ]


@pytest.mark.parametrize(
    "exception, kind, base",
    [
        ("DeviceRefusedError", "device refused", None),
        ("NotFoundError", "not found", None),
        ("BusyError", "busy", None),
        ("TimeOutError", "time-out", TimeoutError),
        ("VerifyFailedError", "verify failed", None),
        ("MemoryFullError", "memory full", None),
        ("TransferAbortedError", "transfer aborted", None),
        ("BadArgumentError", "bad argument", ValueError),
        ("BadFileError", "bad file", None),
        ("NoDeviceError", "no device", None),
    ],
)
def test_each_kind_of_failure_has_its_class(exception, kind, base):
    cls = getattr(ardley, exception)
    assert issubclass(cls, ardley.Error)
    assert base is None or issubclass(cls, base)


@pytest.mark.parametrize(
    "make_fault, call, cls, fields",
    [
        (lambda: ardley.sim.Device("SIM0").set_properties({"image_memory_bytes": 400}),
         lambda d, p: d.download(p), ardley.MemoryFullError, dict(subject="b", bytes_needed=288, bytes_free=112)),
        (lambda: ardley.sim.add_fault(op="ImageDownload.StartVerify", action="send_event",
                                      event={"code": "VERIFY_FAIL", "args": [128, 3]}),
         lambda d, p: d.download(p), ardley.VerifyFailedError, dict(subject="a", phase="verify", offset=128)),
        (lambda: ardley.sim.add_fault(op="ImageDownload.StartDownload", action="no_event"),
         lambda d, p: d.download(p, timeout_s=0.3), ardley.TimeOutError, dict(subject="a", phase="download")),
        (lambda: None, lambda d, p: d.play("nope"), ardley.NotFoundError, dict(kind="not found")),
        (lambda: None, lambda d, p: ardley.connect("SIM0"), ardley.BusyError, dict(kind="busy")),
        (lambda: ardley.sim.add_fault(op="UpdateDDSPowerLevel", text="DAC down"),
         lambda d, p: setattr(d, "dds_power", 5), ardley.DeviceRefusedError, dict(library_text="DAC down")),
    ],
    ids=["memory full", "verify failed", "time-out", "not found", "busy", "device refused"],
)
def test_failures_raise_their_kinds_class_with_the_reports_fields(device, project, make_fault, call, cls, fields):
    make_fault()
    with pytest.raises(cls) as raised:
        call(device, project)
    assert {name: getattr(raised.value, name) for name in fields} == fields


def test_the_image_table_reads_the_device(device, project):
    assert device.image_table() == []
    device.download(project)
    table = device.image_table()
    assert [(e.name, e.points) for e in table] == [("a", 8), ("b", 8), ("c", 8)]
    assert all(e.bytes == 288 for e in table)


def test_a_scripts_view_of_the_objects(device, caplog):
    caplog.set_level(logging.DEBUG, logger="ardley")
    device.dds_power = 12.5
    device.amplitude[2] = 40
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.DEBUG, "[DDS] Set to 12.5 %"),
        (logging.DEBUG, "[CH2] Amplitude set to 40 %"),
    ]
    assert repr(device) == "<ardley.Device port='SIM0'>"
    assert repr(device.amplitude) == "<ardley amplitudes {1: None, 2: 40.0}>"
    assert repr(lut([1, 3])) == "<ardley.Lut channels 1 3: 16 points, 20.0 to 200.0 MHz>"
    assert repr(ardley.Project(free=[ramp("a")])) == "<ardley.Project: 1 free images, 0 groups>"
    assert "-> ardley.Device" in ardley.connect.__doc__
    assert any(isinstance(h, logging.NullHandler) for h in logging.getLogger("ardley").handlers)
    device.close()
    assert repr(device) == "<ardley.Device port='SIM0' closed>"


def test_the_khz_keyword_of_old_warns_and_still_plays(device, project):
    device.download(project)
    ardley.sim.clear_journal()
    with pytest.warns(DeprecationWarning, match="give user_hz, in Hz"):
        device.play("a", clock="user", user_khz=12.5)
    device.stop("immediate")
    assert player_calls("a")[0] == 'ImagePlayer("a", kHz(12.5))'
    with pytest.raises(TypeError, match="not both"):
        device.play("a", clock="user", user_hz=1e3, user_khz=1.0)


def fail_on_sim1(device):
    ardley.sim.add_fault(op="UpdateDDSPowerLevel", text="DAC down", port="SIM1")
    with ardley.connect("SIM1") as other:
        other.dds_power = 5


def fail_when_closed(device):
    device.close()
    device.amplitude[1] = 5


# Each failure says the port of the Device its call was made on, where a device is involved.
FAILURE_PORTS = {
    "play of a missing image": ("SIM0", lambda d: d.play("absent")),
    "RF call through the amplitude view": (
        "SIM0", lambda d: (ardley.sim.add_fault(op="UpdateRFAmplitude", text="DAC down"), d.amplitude.__setitem__(1, 5))),
    "amplifier": ("SIM0", lambda d: (ardley.sim.add_fault(op="EnableAmplifier", text="x"), setattr(d, "amplifier", True))),
    "another Device": ("SIM1", fail_on_sim1),
    "closed Device": ("SIM0", fail_when_closed),
    "second connect": ("SIM0", lambda d: ardley.connect("SIM0")),
    "connect to no system": ("SIM7", lambda d: ardley.connect("SIM7")),
    "file": (None, lambda d: ardley.Lut.load(__file__)),
    "image value": (None, lambda d: ardley.Image("x", np.full((1, 1, 3), 2000.0))),
}


@pytest.mark.parametrize("port, fail", FAILURE_PORTS.values(), ids=FAILURE_PORTS.keys())
def test_every_error_names_the_port_of_its_device(device, port, fail):
    with pytest.raises(ardley.Error) as raised:
        fail(device)
    assert raised.value.port == port

# SPDX-License-Identifier: GPL-3.0-or-later
# The device server through a real control-system client: attributes and commands against the
# simulator's journal, events in order, two devices at once, faults, bad inputs and shut-down.
import os
import subprocess
import threading

import pytest
import tango

from conftest import SERVER, Events, fast, wait_for, write_lut, write_project

INIT, OFF, ON, RUNNING, ALARM, FAULT = (
    tango.DevState.INIT,
    tango.DevState.OFF,
    tango.DevState.ON,
    tango.DevState.RUNNING,
    tango.DevState.ALARM,
    tango.DevState.FAULT,
)


def reason(raised):
    return raised.value.args[0].reason


def description(raised):
    return raised.value.args[0].desc


def test_connecting_sends_no_rf_setting_and_levels_read_invalid(server):
    device = server.connected("SIM0")
    assert device.state() == OFF
    assert server.journal("SIM0") == ["Connect()", "FeldSynthesiser.IsValid()", "SignalPath()", "SystemFunc()"]
    for name in ("ddsPower", "amplitudeCh1", "amplitudeCh2"):
        assert device.read_attribute(name).quality == tango.AttrQuality.ATTR_INVALID
    assert device.read_attribute("amplifier").value is False


@pytest.mark.parametrize(
    "act, calls, attribute, value",
    [
        (lambda d: d.write_attribute("ddsPower", 42.5), ["UpdateDDSPowerLevel(42.5)"], "ddsPower", 42.5),
        (lambda d: d.write_attribute("amplitudeCh1", 0.0), ["UpdateRFAmplitude(INDEPENDENT, 0.0, 1)"], "amplitudeCh1", 0.0),
        (lambda d: d.write_attribute("amplitudeCh2", 100.0), ["UpdateRFAmplitude(INDEPENDENT, 100.0, 2)"], "amplitudeCh2", 100.0),
        (lambda d: d.On(), ["EnableAmplifier(true)", "EnableRFChannels(true, true)"], "amplifier", True),
        (lambda d: d.write_attribute("amplifier", True), ["EnableAmplifier(true)", "EnableRFChannels(true, true)"], "rfChannels", True),
        (lambda d: d.Off(), ["EnableAmplifier(false)", "EnableRFChannels(false, false)"], "amplifier", False),
    ],
    ids=["dds power", "amplitude 1 at 0", "amplitude 2 at 100", "On", "amplifier written", "Off"],
)
def test_attributes_and_commands_reach_the_device(server, act, calls, attribute, value):
    device = server.connected("SIM0")
    before = len(server.journal("SIM0"))
    act(device)
    assert server.journal("SIM0")[before:] == calls
    read = device.read_attribute(attribute)
    assert (read.value, read.quality) == (value, tango.AttrQuality.ATTR_VALID)
    assert device.state() == (ON if device.amplifier else OFF)
    # The other device connects on its own thread, which a loaded machine may not have run yet.
    server.connected("SIM1")
    assert server.journal("SIM1") == ["Connect()", "FeldSynthesiser.IsValid()", "SignalPath()", "SystemFunc()"]


def test_identity_reads_the_about_tab(server):
    device = server.connected("SIM1")
    assert (device.connectionPort, device.deviceModel, device.synthesiserVersion) == ("SIM1", "Feld CTL-2", "2.6.4")
    assert device.libraryVersion
    config = device.get_attribute_config("ddsPower")
    assert (config.unit, config.min_value, config.max_value, config.label) == ("%", "0", "100", "DDS power")
    assert list(device.get_attribute_config("clockSource").enum_labels) == ["Image file clock", "User defined", "External"]


def test_download_play_and_stop_with_events_in_order(server):
    write_project(server.files / "p.fip")
    device = server.connected("SIM0")
    states, progress, playing = Events(device, "State"), Events(device, "downloadProgress"), Events(device, "playingImage")

    device.DownloadProject("p.fip")
    wait_for(lambda: device.state() == OFF and device.downloadProgress == 100.0, what="the download")
    assert list(device.imageNames) == ["a", "b", "c"]
    assert list(device.imageTable) == ["a", "b", "c"]
    assert "[Startup] OK - All images downloaded+verified." in device.status()

    device.clockSource = 1  # "User defined"
    device.userClock = 250.0
    device.Play("b")
    assert device.state() == RUNNING
    assert device.playingImage == "b"
    assert 'ImagePlayer("b", kHz(250.0))' in server.journal("SIM0")
    device.stopStyle = 1  # "Immediate"
    device.Stop()
    wait_for(lambda: device.state() == OFF, what="the stop")
    assert 'ImagePlayer("b").Stop(IMMEDIATELY)' in server.journal("SIM0")

    wait_for(lambda: playing.taken()[-1:] == [""], what="the last playing image event")
    assert states.taken() == [OFF, RUNNING, OFF, RUNNING, OFF]
    assert progress.taken() == [0.0, 100 / 3, 200 / 3, 100.0]
    assert playing.taken() == ["", "b", ""]


def test_subscribing_mid_stream_gets_the_latest_value_then_each_change_in_order(server):
    # Changes nobody listens to are not pushed. Each RF level is subscribed to while another client
    # writes them all in turn: the first before anyone listens to anything, the others while one or
    # two already do. TANGO first sends the value it reads at subscription, then what is pushed,
    # which may still hold changes pushed just before that read, and may lack the few pushed while
    # the subscription connects. So each subscriber gets a value then current, then changes in order
    # up to it and in order past it, the last value written, and a return to an earlier value.
    device = server.connected("SIM0")
    writer = server.proxy("SIM0")
    names = ("ddsPower", "amplitudeCh1", "amplitudeCh2")
    written = [round(i * 0.25, 2) for i in range(1, 301)]

    def write_all():
        for value in written:
            for name in names:
                writer.write_attribute(name, value)

    thread = threading.Thread(target=write_all)
    thread.start()
    subscribers = []
    try:
        for name, after in zip(names, (30, 120, 210)):
            wait_for(lambda: (device.read_attribute(name).value or 0) >= written[after], what=f"{name} {after}")
            subscribers.append((written[after], Events(device, name)))
    finally:
        thread.join()
    for name in names:
        writer.write_attribute(name, written[0])
    for seen, events in subscribers:
        wait_for(lambda: events.taken()[-1:] == [written[0]], what="the value written last")
        values = events.taken()[:-1]
        assert values[0] >= seen and values[-1] == written[-1]
        past = next(i for i, value in enumerate(values) if value > values[0])
        for run in (values[1:past], values[past:]):
            assert all(a < b for a, b in zip(run, run[1:])), values
        assert not events.errors
        events.close()


def test_two_devices_in_one_server_work_at_once(start_server):
    # SIM0's power level takes a second and a half; SIM1 is served meanwhile.
    server = start_server(
        [fast("SIM0"), fast("SIM1")],
        faults=[{"op": "UpdateDDSPowerLevel", "port": "SIM0", "action": "delay", "delay_ms": 1500}],
    )
    write_project(server.files / "p.fip")
    slow, other = server.connected("SIM0"), server.connected("SIM1")
    writer = threading.Thread(target=lambda: slow.write_attribute("ddsPower", 10.0))
    writer.start()
    # The simulator journals a call before its delay: from here on SIM0's write is under way.
    wait_for(lambda: "UpdateDDSPowerLevel(10.0)" in server.journal("SIM0"), what="SIM0's write to start")
    other.DownloadProject("p.fip")
    other.write_attribute("amplitudeCh1", 20.0)
    other.On()
    assert writer.is_alive(), "SIM1's requests waited for SIM0's"
    writer.join()
    wait_for(lambda: other.state() == ON, what="SIM1's download")
    assert slow.ddsPower == 10.0 and other.amplitudeCh1 == 20.0
    assert "UpdateRFAmplitude(INDEPENDENT, 20.0, 1)" in server.journal("SIM1")
    assert "UpdateRFAmplitude(INDEPENDENT, 20.0, 1)" not in server.journal("SIM0")


FAULTY_WORLD = dict(
    systems=[fast("SIM0"), fast("SIM1"), fast("SIM2"), fast("SIM3"), fast("SIM4")],
    faults=[
        {"op": "EnableAmplifier", "port": "SIM0", "action": "raise", "text": "Amplifier interlock open"},
        {"op": "UpdateDDSPowerLevel", "port": "SIM1", "action": "raise", "text": "DDS did not answer"},
        {"op": "ImageDownload.StartVerify", "port": "SIM2", "occurrence": 2, "action": "send_event",
         "event": {"code": "VERIFY_FAIL", "args": [128, 3]}},
        # SIM3's first connection fails both times; Init connects.
        {"op": "Connect", "port": "SIM3", "occurrence": 1, "action": "raise", "text": "No answer from controller"},
        {"op": "Connect", "port": "SIM3", "occurrence": 2, "action": "raise", "text": "No answer from controller"},
        {"op": "CompensationTableDownload.StartDownload", "port": "SIM4", "action": "return_false"},
    ],
)


def test_faults_give_alarm_or_fault_with_the_plain_words(start_server):
    server = start_server(**FAULTY_WORLD)
    write_project(server.files / "p.fip")

    amp = server.connected("SIM0")
    with pytest.raises(tango.DevFailed) as raised:
        amp.On()
    assert reason(raised) == "Ardley_DeviceRefused"
    assert description(raised).startswith("[AMP] Failed: Amplifier interlock open")
    assert amp.state() == ALARM
    assert amp.read_attribute("amplifier").quality == tango.AttrQuality.ATTR_INVALID
    assert amp.read_attribute("rfChannels").quality == tango.AttrQuality.ATTR_INVALID
    assert "Amplifier interlock open" in amp.lastFailure
    assert "Last failure: " in amp.status()
    # Off after the failed switch still takes the RF channels down.
    with pytest.raises(tango.DevFailed):
        amp.Off()
    assert "EnableRFChannels(false, false)" in server.journal("SIM0")

    dds = server.connected("SIM1")
    with pytest.raises(tango.DevFailed) as raised:
        dds.ddsPower = 30.0
    assert reason(raised) == "Ardley_DeviceRefused"
    assert description(raised).startswith("[DDS] Failed: DDS did not answer")
    assert dds.state() == ALARM
    assert dds.read_attribute("ddsPower").quality == tango.AttrQuality.ATTR_INVALID
    dds.amplitudeCh1 = 5.0  # a success clears the alarm
    assert dds.state() == OFF and dds.lastFailure == ""

    verify = server.connected("SIM2")
    verify.DownloadProject("p.fip")
    wait_for(lambda: verify.state() == ALARM, what="the failed download")
    assert "[Startup] FAIL - " in verify.status()
    assert verify.lastFailure
    assert verify.downloadProgress == pytest.approx(100 / 3)

    write_lut(server.files / "g.lut")
    table = server.connected("SIM4")
    table.DownloadCompensation("g.lut")
    wait_for(lambda: table.state() == ALARM, what="the failed compensation download")
    assert table.lastFailure == "The device did not start the download of the global LUT."
    assert table.status().endswith("Last failure: The device did not start the download of the global LUT.")

    lost = server.connected("SIM3")
    assert lost.state() == FAULT
    assert "No answer from controller" in lost.status()
    with pytest.raises(tango.DevFailed) as raised:
        lost.On()
    assert reason(raised) == "API_CommandNotAllowed"
    lost.Init()
    wait_for(lambda: lost.state() == OFF, what="Init to connect")


def test_a_device_without_its_port_property_is_at_fault(start_server):
    server = start_server([fast("SIM0")], devices={"test/ardley/sim0": {"FileFolder": "/nonexistent"}})
    device = server.proxy("SIM0")
    assert device.state() == FAULT
    assert "The device property Port is not set" in device.status()
    assert server.journal() == []


def test_a_device_without_a_file_folder_reads_no_file(start_server, tmp_path):
    server = start_server([fast("SIM0")], devices={"test/ardley/sim0": {"Port": "SIM0"}})
    write_project(tmp_path / "p.fip")
    device = server.connected("SIM0")
    assert device.state() == OFF
    for name in ("p.fip", str(tmp_path / "p.fip")):
        with pytest.raises(tango.DevFailed) as raised:
            device.DownloadProject(name)
        assert reason(raised) == "Ardley_BadArgument"
        assert description(raised).startswith("No file folder is set for this device.")


@pytest.fixture
def outside(tmp_path):
    """A project outside the device's folder, and the names that would reach it or other files."""
    write_project(tmp_path / "outside.fip")
    return tmp_path / "outside.fip"


@pytest.mark.parametrize(
    "name, why, words",
    [
        ("../outside.fip", "Ardley_BadArgument", "leaves the device's file folder"),
        ("sub/../../outside.fip", "Ardley_BadArgument", "leaves the device's file folder"),
        ("ABSOLUTE", "Ardley_BadArgument", "is an absolute path"),
        ("link_out.fip", "Ardley_BadArgument", "a symbolic link out of it"),
        ("sub/link_up.fip", "Ardley_BadArgument", "a symbolic link out of it"),
        ("fifo.fip", "Ardley_BadFile", "is not a regular file"),
        ("sub", "Ardley_BadFile", "is not a regular file"),
        ("missing.fip", "Ardley_NotFound", "No file 'missing.fip'"),
        ("", "Ardley_BadArgument", "No file named."),
    ],
)
def test_files_are_only_those_beneath_the_folder(server, outside, name, why, words):
    files = server.files
    (files / "sub").mkdir(exist_ok=True)
    for link, target in (("link_out.fip", outside), ("sub/link_up.fip", "../../outside.fip")):
        if not os.path.lexists(files / link):
            os.symlink(target, files / link)
    if not (files / "fifo.fip").exists():
        os.mkfifo(files / "fifo.fip")
    device = server.connected("SIM0")
    before = server.journal("SIM0")
    for command in ("DownloadProject", "DownloadCompensation"):
        with pytest.raises(tango.DevFailed) as raised:
            device.command_inout(command, str(outside) if name == "ABSOLUTE" else name)
        assert reason(raised) == why
        assert words in description(raised)
    assert device.state() == ALARM
    assert server.journal("SIM0") == before


def test_a_symbolic_link_within_the_folder_is_followed(server):
    write_project(server.files / "real.fip")
    os.symlink("real.fip", server.files / "alias.fip")
    device = server.connected("SIM0")
    device.DownloadProject("alias.fip")
    wait_for(lambda: device.state() == OFF and device.downloadProgress == 100.0, what="the download")


@pytest.mark.parametrize(
    "act, why, words",
    [
        (lambda d: d.write_attribute("ddsPower", 100.5), "API_WAttrOutsideLimit", ""),
        (lambda d: d.write_attribute("amplitudeCh1", -1.0), "API_WAttrOutsideLimit", ""),
        (lambda d: d.write_attribute("ddsPower", float("nan")), "API_WAttrOutsideLimit", ""),
        (lambda d: d.write_attribute("externalDivider", 0), "API_WAttrOutsideLimit", ""),
        (lambda d: d.write_attribute("userClock", 5000.5), "API_WAttrOutsideLimit", ""),
        (lambda d: d.write_attribute("clockSource", 3), "API_WAttrOutsideLimit", ""),
        (lambda d: d.StoreCompensation(["t.lut", "bad name!"]), "Ardley_BadArgument", ""),
        (lambda d: d.StoreCompensation(["t.lut"]), "Ardley_BadArgument", "two texts"),
        (lambda d: d.Play("no such image"), "Ardley_NotFound", ""),
        (lambda d: d.Stop(), "API_CommandNotAllowed", ""),
        (lambda d: d.Abort(), "API_CommandNotAllowed", ""),
    ],
    ids=["power above 100", "amplitude below 0", "power NaN", "divider 0", "user clock above 5000",
         "no such clock", "store name", "store without a name", "unknown image", "Stop when idle", "Abort when idle"],
)
def test_bad_arguments_are_refused_and_change_nothing(server, act, why, words):
    write_lut(server.files / "t.lut")
    device = server.connected("SIM0")
    before = server.journal("SIM0")
    with pytest.raises(tango.DevFailed) as raised:
        act(device)
    if why:
        assert reason(raised) == why
    assert words in description(raised)
    assert [c for c in server.journal("SIM0")[len(before):] if "ImageTableViewer" not in c and "Entry" not in c] == []


def test_compensation_download_and_store(server):
    write_lut(server.files / "g.lut")
    write_lut(server.files / "c.lut", channels=(1, 3))
    device = server.connected("SIM0")
    device.DownloadCompensation("g.lut")
    wait_for(lambda: device.state() == OFF and "verified successfully" in device.status(), what="the download")
    assert "Global LUT downloaded and verified successfully." in device.status()
    device.StoreCompensation(["c.lut", "LAB_1"])
    wait_for(lambda: "- LAB_1_CH3" in device.status(), what="the store")
    journal = server.journal("SIM0")
    assert 'CompensationTableDownload(CH1).Store(NON_DEFAULT, "LAB_1_CH1")' in journal
    assert 'CompensationTableDownload(CH3).Store(NON_DEFAULT, "LAB_1_CH3")' in journal


def test_sigterm_mid_playback_stops_and_disconnects_each_system_once(server):
    write_project(server.files / "p.fip")
    device, other = server.connected("SIM0"), server.connected("SIM1")
    device.DownloadProject("p.fip")
    wait_for(lambda: device.state() == OFF and device.downloadProgress == 100.0, what="the download")
    device.Play("a")
    assert device.state() == RUNNING

    assert server.terminate() == 0
    journal = server.journal("SIM0")
    assert journal[-2:] == ['ImagePlayer("a").Stop(GRACEFULLY)', "Disconnect()"]
    assert server.journal("SIM1").count("Disconnect()") == 1
    assert journal.count("Disconnect()") == 1


def test_init_mid_download_disconnects_once_and_connects_again(start_server):
    # The first image's download takes five seconds; Init does not wait for it.
    server = start_server(
        [fast("SIM0")], faults=[{"op": "ImageDownload.StartDownload", "action": "delay", "delay_ms": 5000}]
    )
    write_project(server.files / "p.fip")
    device = server.connected("SIM0")
    states = Events(device, "State")
    device.DownloadProject("p.fip")
    wait_for(lambda: 'ImageDownload("a").StartDownload()' in server.journal("SIM0"), what="the download to start")
    device.Init()
    wait_for(lambda: device.state() == OFF, what="the connection after Init")
    wait_for(lambda: len(states.taken()) >= 4, what="the state events")
    assert states.taken() == [OFF, RUNNING, INIT, OFF]
    journal = server.journal("SIM0")
    assert (journal.count("Connect()"), journal.count("Disconnect()")) == (2, 1)


@pytest.mark.parametrize("option, first_line", [("--help", "Usage: ardley-tango-server INSTANCE"),
                                                ("--version", "ardley-tango-server ")])
def test_help_and_version_answer_without_starting_a_server(option, first_line):
    run = subprocess.run([SERVER, option], capture_output=True, text=True, timeout=10, env={})
    assert run.returncode == 0
    assert run.stdout.startswith(first_line)
    assert run.stderr == ""

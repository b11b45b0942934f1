# SPDX-License-Identifier: GPL-3.0-or-later
# The examples run as a user runs them, against the default simulated systems, and do their job.
import os
import subprocess
import sys

import ardley

EXAMPLES = os.path.join(os.environ["ARDLEY_SOURCE_DIR"], "examples", "python")


def run(script, *args, journal=None):
    env = dict(os.environ)
    env.pop("FELDLIB_SIM", None)
    if journal:
        env["FELDLIB_SIM"] = journal
    return subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, script), *args],
        env=env, capture_output=True, text=True, timeout=120, check=True,
    )


def world_with_journal(tmp_path):
    """The default systems, with a journal file, as a FELDLIB_SIM configuration."""
    journal = tmp_path / "journal.log"
    config = tmp_path / "sim.json"
    config.write_text(
        '{"journal_file": "%s", "systems": [{"port": "SIM0"}, {"port": "SIM1", '
        '"controller": {"model": "Feld CTL-2"}, "synthesiser": {"model": "Feld DDS-2", "version": "2.6.4"}, '
        '"properties": {"channel_count": 2}}]}' % journal
    )
    return str(config), journal


def test_raster_scan(tmp_path):
    config, journal = world_with_journal(tmp_path)
    out = tmp_path / "raster.fip"
    result = run("raster_scan.py", "--out", str(out), journal=config)
    assert "played 256 points" in result.stdout
    assert "ardley: [DL] 1/1 Download+Verify: raster16" in result.stderr
    assert "ardley: [Play] raster16 | clock=Image file clock (image clk=10.000 kHz)" in result.stderr
    image = ardley.Project.load(out).images[0]
    assert (image.group, len(image), image.channels) == ("scans", 256, 2)
    assert list(image.sync[:17]) == [1] + [0] * 15 + [1]
    lines = journal.read_text().splitlines()
    assert 'SIM0 ImagePlayer("raster16").Play(CONTINUOUS)' in lines
    assert lines[-2:] == ['SIM0 ImagePlayer("raster16").Stop(GRACEFULLY)', "SIM0 Disconnect()"]


def test_amplitude_sweep(tmp_path):
    config, journal = world_with_journal(tmp_path)
    result = run("amplitude_sweep.py", "--step", "25", "--dwell", "0", journal=config)
    assert [line for line in result.stderr.splitlines() if line.startswith("sweep:")] == [
        f"sweep: CH1 amplitude {level:.1f} %" for level in (0, 25, 50, 75, 100)
    ]
    sent = [line for line in journal.read_text().splitlines() if "UpdateRFAmplitude" in line]
    assert sent == [f"SIM0 UpdateRFAmplitude(INDEPENDENT, {level}.0, 1)" for level in (0, 25, 50, 75, 100)]

# SPDX-License-Identifier: GPL-3.0-or-later
# The LUT and project files of tests/data/reader_cases.json, which the window's tests read too
# (tests/tst_readercases.cpp): the module must give for each what the window gives.
import json
import logging
import pathlib
import re

import numpy as np
import pytest

import ardley
import ardley.sim

CASES = json.loads((pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "reader_cases.json").read_text())


def add_fault(fault):
    if fault:
        ardley.sim.add_fault(
            fault["op"], action="raise", text=fault["text"], name=fault.get("name"), channel=fault.get("channel")
        )


def tried_channels():
    """Channels whose table the LUT reader asked for, in call order."""
    pattern = re.compile(r"CompensationTableImporter\.RetrieveChannelLUT\((\d+)\)")
    found = (pattern.fullmatch(call) for call in ardley.sim.journal_calls())
    return [int(match.group(1)) for match in found if match]


@pytest.mark.parametrize("case", CASES["luts"], ids=[case["name"] for case in CASES["luts"]])
def test_lut(world, tmp_path, case):
    path = tmp_path / "case.lut"
    path.write_text("\n".join(case["lines"]) + "\n")
    add_fault(case.get("fault"))
    world.clear_journal()
    expect = case["expect"]

    if "error" in expect:
        with pytest.raises(ardley.Error) as raised:
            ardley.Lut.load(path)
        assert str(raised.value) == expect["error"].replace("{file}", str(path))
        return
    lut = ardley.Lut.load(path)

    assert lut.is_global == (expect["kind"] == "global")
    assert (lut.channels, lut.lower_mhz, lut.upper_mhz) == (
        expect["channels"],
        expect["lower_mhz"],
        expect["upper_mhz"],
    )
    assert (lut.points, lut.description) == (expect["points"], expect["description"])
    assert sorted(lut.tables) == expect["tables"]
    assert all(table.shape == (expect["points"], 3) for table in lut.tables.values())
    assert tried_channels() == expect["tried"]


def save_project(path, free, groups):
    def image(name):
        return ardley.Image(name, np.zeros((1, 1, 3)))

    ardley.Project(
        free=[image(name) for name in free],
        groups=[(group[0], [image(name) for name in group[1:]]) for group in groups],
    ).save(path)


@pytest.mark.parametrize("case", CASES["projects"], ids=[case["name"] for case in CASES["projects"]])
def test_project(world, tmp_path, caplog, case):
    path = tmp_path / "case.fip"
    save_project(path, case["free"], case["groups"])
    add_fault(case.get("fault"))
    expect = case["expect"]
    caplog.set_level(logging.WARNING, logger="ardley")

    if "error" in expect:
        with pytest.raises(ardley.Error, match="^" + re.escape(expect["error"].replace("{file}", str(path))) + "$"):
            ardley.Project.load(path)
        return
    images = ardley.Project.load(path).images

    labels = [f"FREE / {im.name}" if im.group is None else f"{im.group} / {im.name}" for im in images]
    assert labels == expect["labels"]
    warnings = [r.getMessage() for r in caplog.records if r.name == "ardley" and r.levelno == logging.WARNING]
    if expect["free_images_error"] is None:
        assert warnings == []
    else:
        assert warnings == [
            f"Project '{path}': {expect['free_read']} free image(s) read, the rest left out: "
            + expect["free_images_error"]
        ]

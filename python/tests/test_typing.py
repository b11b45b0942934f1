# SPDX-License-Identifier: GPL-3.0-or-later
# The type stubs: a typed script passes `mypy --strict` against them, a wrong call does not, and
# every public name of the module is in them.
import ast
import os
import subprocess
import sys

import pytest

import ardley
import ardley.sim

STUBS = os.path.join(os.environ["ARDLEY_SOURCE_DIR"], "python", "stubs")

TYPED_SCRIPT = '''
import logging
import numpy as np
import ardley

def scan_line(n: int) -> ardley.Image:
    points = np.zeros((n, 2, 3))
    points[:, 0, 0] = np.linspace(80.0, 120.0, n)
    points[:, :, 1] = 50.0
    return ardley.Image("line", points, clock_hz=100e3, sync=np.arange(n, dtype=np.uint32))

def main() -> None:
    project = ardley.Project(free=[scan_line(16)], groups=[("G", [])])
    project.save("scan.fip")
    lut = ardley.Lut({1: [[20.0, 80.0, 0.0], [200.0, 80.0, 0.0]]}, 20.0, 200.0)
    with ardley.connect("SIM0") as device:
        try:
            device.download(project, progress=lambda done, total: None, timeout_s=float("inf"))
        except ardley.MemoryFullError as full:
            needed: int | None = full.bytes_needed
            logging.warning("%s needs %s", full.subject, needed)
        device.play(project.images[0], clock="user", user_hz=10e3)
        device.stop("graceful", wait=True)
        device.amplitude[1] = 40.0
        level: float | None = device.amplitude[1]
        names: list[str] = device.download_lut(lut)
        entries = [(e.name, e.points, e.bytes) for e in device.image_table()]
        print(level, names, entries, device.playback, lut.tables[1].shape)
'''


def mypy(tmp_path, source):
    script = tmp_path / "script.py"
    script.write_text(source)
    env = dict(os.environ, MYPYPATH=STUBS)
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
        capture_output=True, text=True, env=env, timeout=300,
    )


def test_a_typed_script_passes_strict_checking(tmp_path):
    checked = mypy(tmp_path, TYPED_SCRIPT)
    assert checked.returncode == 0, checked.stdout + checked.stderr


@pytest.mark.parametrize(
    "line, complaint",
    [
        ('ardley.connect("SIM0").play(3)', 'incompatible type "int"'),
        ('ardley.connect("SIM0").play("a", clock="internal")', 'incompatible type "Literal'),
        ('x: str = ardley.connect("SIM0").amplitude[1]', "Incompatible types in assignment"),
    ],
)
def test_a_wrong_call_is_caught(tmp_path, line, complaint):
    checked = mypy(tmp_path, "import ardley\n" + line + "\n")
    assert checked.returncode == 1 and complaint in checked.stdout, checked.stdout


@pytest.mark.parametrize("module, stub", [(ardley, "__init__.pyi"), (ardley.sim, "sim.pyi")])
def test_every_public_name_is_in_the_stubs(module, stub):
    with open(os.path.join(STUBS, "ardley", stub)) as f:
        tree = ast.parse(f.read())
    declared = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    declared |= {alias.asname or alias.name for node in tree.body if isinstance(node, ast.ImportFrom)
                 for alias in node.names}
    public = {name for name in dir(module) if not name.startswith("_")}
    assert public - declared == set()

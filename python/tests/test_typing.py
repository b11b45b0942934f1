# SPDX-License-Identifier: GPL-3.0-or-later
# The type stubs: a typed script passes `mypy --strict` against them, a wrong call does not, and
# every public name of the module is in them.
import ast
import inspect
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
            port: str | None = full.port
            logging.warning("%s on %s needs %s", full.subject, port, needed)
        device.play(project.images[0], clock="user", user_hz=10e3)
        device.stop("graceful", wait=True)
        device.play("line", repeats=3, wait=True)
        ended: bool = device.wait(timeout_s=1.0)
        device.amplitude[1] = 40.0
        level: float | None = device.amplitude[1]
        names: list[str] = device.download_lut(lut)
        entries = [(e.name, e.points, e.bytes) for e in device.image_table()]
        print(level, names, entries, device.playback, lut.tables[1].shape, ended)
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
        ('ardley.connect("SIM0").play("a", repeats=2.5)', 'incompatible type "float"'),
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


def stub_functions():
    """(qualified name, the runtime callable, its parameters in the stubs) for every function,
    method and constructor the stubs declare; a constructor as its class, without self."""
    for module, stub in [(ardley, "__init__.pyi"), (ardley.sim, "sim.pyi")]:
        with open(os.path.join(STUBS, "ardley", stub)) as f:
            tree = ast.parse(f.read())
        for node in tree.body:
            if isinstance(node, ast.FunctionDef):
                yield f"{module.__name__}.{node.name}", getattr(module, node.name), node.args
            elif isinstance(node, ast.ClassDef):
                owner = getattr(module, node.name)
                for item in node.body:
                    decorators = {ast.unparse(d) for d in getattr(item, "decorator_list", [])}
                    if not isinstance(item, ast.FunctionDef) or decorators - {"staticmethod"}:
                        continue  # properties are no calls
                    name = f"{module.__name__}.{node.name}.{item.name}"
                    if item.name == "__init__":
                        args = ast.arguments(**{**vars(item.args), "args": item.args.args[1:]})
                        yield name, owner, args
                    else:
                        yield name, getattr(owner, item.name), item.args


def stub_parameters(args):
    """(name, default) per parameter; the default is Ellipsis where the stubs leave it open, and the
    class NO_DEFAULT where there is none."""
    positional = args.posonlyargs + args.args
    defaults = [NO_DEFAULT] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, d) for a, d in zip(positional, defaults)]
    if args.vararg:
        params.append(("*" + args.vararg.arg, NO_DEFAULT))
    params += [(a.arg, d or NO_DEFAULT) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(n, d if d is NO_DEFAULT else ast.literal_eval(d)) for n, d in params]


class NO_DEFAULT:
    pass


def runtime_parameters(signature):
    return [
        ("*" + p.name if p.kind is p.VAR_POSITIONAL else p.name, NO_DEFAULT if p.default is p.empty else p.default)
        for p in signature.parameters.values()
    ]


STUBBED = list(stub_functions())


@pytest.mark.parametrize("name, function, args", STUBBED, ids=[s[0] for s in STUBBED])
def test_signatures_name_the_parameters_and_defaults_of_the_stubs(name, function, args):
    runtime = runtime_parameters(inspect.signature(function))
    stubbed = stub_parameters(args)
    assert [n for n, _ in runtime] == [n for n, _ in stubbed]
    for (param, got), (_, want) in zip(runtime, stubbed):
        if want is Ellipsis:
            assert got is not NO_DEFAULT, param
        else:
            assert got == want, param


def test_a_bound_method_reads_without_self(world):
    with ardley.connect("SIM0") as device:
        assert str(inspect.signature(device.wait)) == "(timeout_s=None)"
    # The walk over the stubs reaches functions, methods, constructors and the simulator's calls.
    assert {"ardley.connect", "ardley.Device.play", "ardley.Image.__init__", "ardley.Project.load",
            "ardley.sim.add_fault"} <= {name for name, _, _ in STUBBED}

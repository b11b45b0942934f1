#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Project.save + Project.load of a 200 MB project held as numpy arrays, against the same save and
read done in C++ on the same images (project-roundtrip-cpp), in the same run.

A Python round saves the project, loads it back and takes every image's points and data words as
numpy arrays; the C++ round saves the same images, reads them back and unpacks them the same way.
Rounds alternate between the two, after a warm-up round of each; the figure is the ratio of their
medians.

    bench_python_project.py --cpp <project-roundtrip-cpp> [--rounds 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import ardley

PROJECT_BYTES = 200_000_000
IMAGES = 20
CHANNELS = 4
GOAL = 1.2


def make_project():
    points_per_image = PROJECT_BYTES // (IMAGES * 4 * (2 * CHANNELS + 1))
    rng = np.random.default_rng(7)
    images = []
    for k in range(IMAGES):
        points = np.empty((points_per_image, CHANNELS, 3))
        points[..., 0] = rng.uniform(1.0, 999.0, (points_per_image, CHANNELS))
        points[..., 1] = rng.uniform(0.0, 100.0, (points_per_image, CHANNELS))
        points[..., 2] = rng.uniform(0.0, 360.0, (points_per_image, CHANNELS))
        sync = rng.integers(0, 2**32, points_per_image, dtype=np.uint32)
        images.append(ardley.Image(f"img{k:02d}", points, clock_hz=100e3, sync=sync))
    half = IMAGES // 2
    return ardley.Project(groups=[("A", images[:half]), ("B", images[half:])]), points_per_image


def python_round(project, path):
    """Milliseconds of save + load + arrays, and of save + load alone."""
    start = time.perf_counter()
    project.save(path)
    loaded = ardley.Project.load(path)
    read_done = time.perf_counter()
    arrays = [(image.points, image.sync) for image in loaded.images]
    end = time.perf_counter()
    assert len(arrays) == IMAGES
    return (end - start) * 1e3, (read_done - start) * 1e3


def cpp_rounds(cpp, source, scratch, rounds):
    out = subprocess.run([cpp, source, scratch, str(rounds)], check=True, capture_output=True, text=True).stdout
    return [(float(line.split()[1]), float(line.split()[3])) for line in out.splitlines() if line.startswith("round_ms")]


def figure(name, value, unit, baseline="-", ratio="-", goal="-", met="-"):
    print(f"@figure|{name}|{value:.1f}|{unit}|{baseline}|{ratio}|{goal}|{met}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpp", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    project, points = make_project()
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "source.fip")
        project.save(source)
        size_mb = os.path.getsize(source) / 1e6
        print(f"{IMAGES} images of {points} points, {CHANNELS} channels: {size_mb:.1f} MB")
        py_ms, cpp_ms = [], []
        # Each side's first round pays for fresh memory (page faults of every buffer) and is left
        # out: the Python process warms up once, each C++ process runs a warm-up round of its own.
        python_round(project, os.path.join(scratch, "py.fip"))
        for block in range(args.rounds):
            py_ms.append(python_round(project, os.path.join(scratch, "py.fip")))
            cpp_ms.append(cpp_rounds(args.cpp, source, os.path.join(scratch, "cpp.fip"), 2)[-1])
            print(
                f"round {block + 1}: Python {py_ms[-1][0]:.1f} ms ({py_ms[-1][1]:.1f} without the arrays), "
                f"C++ {cpp_ms[-1][0]:.1f} ms ({cpp_ms[-1][1]:.1f} without unpacking)",
                flush=True,
            )
    for k, what in enumerate(["save + load + arrays", "save + load, no arrays"]):
        py = statistics.median(m[k] for m in py_ms)
        cpp = statistics.median(m[k] for m in cpp_ms)
        ratio = py / cpp
        figure(
            f"Python Project {what}, {size_mb:.0f} MB project, median",
            py,
            "ms",
            f"{cpp:.1f} ms (the same in C++)",
            f"{ratio:.3f}x",
            f"<= {GOAL}x",
            "yes" if ratio <= GOAL else "no",
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())

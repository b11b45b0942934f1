#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A 16 x 16 raster scan: channel 1 steps along a line, channel 2 from line to line.

Computes the scan with numpy, saves it as an image project, downloads it to the system on SIM0
and plays it for a second.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/raster_scan.py [--port SIM0] [--out scan.fip]
"""
import argparse
import logging
import os
import tempfile
import time

import numpy as np

import ardley

LINES = 16
COLUMNS = 16
LOW_MHZ, HIGH_MHZ = 80.0, 120.0


def raster_points():
    """(256, 2, 3): MHz, percent and degrees for channels 1 and 2, line after line."""
    steps = np.linspace(LOW_MHZ, HIGH_MHZ, COLUMNS)
    x, y = np.meshgrid(steps, np.linspace(LOW_MHZ, HIGH_MHZ, LINES))
    points = np.zeros((LINES * COLUMNS, 2, 3))
    points[:, 0, 0] = x.ravel()
    points[:, 1, 0] = y.ravel()
    points[:, :, 1] = 80.0
    return points


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="SIM0")
    parser.add_argument("--out", help="project file to write (default: a temporary file)")
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")

    points = raster_points()
    # A marker bit at the start of each line, for a camera to synchronise on.
    sync = np.where(np.arange(len(points)) % COLUMNS == 0, 1, 0).astype(np.uint32)
    image = ardley.Image("raster16", points, clock_hz=10_000.0, sync=sync)

    with tempfile.TemporaryDirectory() as scratch:
        path = args.out or os.path.join(scratch, "raster.fip")
        ardley.Project(groups=[("scans", [image])]).save(path)
        project = ardley.Project.load(path)

        with ardley.connect(args.port) as device:
            device.download(project, progress=lambda done, total: logging.info("downloaded %d/%d", done, total))
            device.play("raster16")
            time.sleep(args.seconds)
            device.stop()
    print(f"played {len(points)} points")


if __name__ == "__main__":
    main()

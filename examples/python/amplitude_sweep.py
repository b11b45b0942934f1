#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Steps channel 1's RF amplitude from 0 to 100 % and logs each step.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/amplitude_sweep.py [--port SIM0] [--step 10]
"""
import argparse
import logging
import time

import numpy as np

import ardley

log = logging.getLogger("sweep")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", default="SIM0")
    parser.add_argument("--step", type=float, default=10.0, help="percent per step")
    parser.add_argument("--dwell", type=float, default=0.05, help="seconds at each level")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")

    with ardley.connect(args.port) as device:
        for level in np.arange(0.0, 100.0 + args.step / 2, args.step):
            device.amplitude[1] = float(level)
            log.info("CH1 amplitude %.1f %%", device.amplitude[1])
            time.sleep(args.dwell)


if __name__ == "__main__":
    main()

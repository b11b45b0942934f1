# SPDX-License-Identifier: GPL-3.0-or-later
# Shared fixtures: a fast simulated world (no link time, latency or discovery time) made fresh for
# each test that asks for it, and small images.
import numpy as np
import pytest

import ardley
import ardley.sim


def fast(port, **system):
    system.setdefault("properties", {})
    system["properties"].update(link_bits_per_second=0, latency_us=0, discovery_ms=0)
    return dict(port=port, **system)


@pytest.fixture
def world():
    """Two fast systems, SIM0 (4 channels) and SIM1 (2 channels); the journal starts empty."""
    ardley.sim.configure({"systems": [fast("SIM0"), fast("SIM1", properties={"channel_count": 2})]})
    ardley.sim.clear_journal()
    yield ardley.sim
    ardley.sim.reset()


def ramp(name, n=8, channels=4, **kw):
    """An image of n points whose channel c sweeps from 10 c MHz upwards."""
    points = np.zeros((n, channels, 3))
    for c in range(channels):
        points[:, c, 0] = 10.0 * (c + 1) + np.arange(n) * 0.5
        points[:, c, 1] = 50.0
        points[:, c, 2] = 90.0
    return ardley.Image(name, points, **kw)


@pytest.fixture
def project():
    """A free image and a group of two, with clock data of each kind."""
    return ardley.Project(
        free=[ramp("a", clock_hz=250e3)],
        groups=[("G", [ramp("b", ext_divide=4), ramp("c")])],
    )


@pytest.fixture
def device(world):
    with ardley.connect("SIM0") as dev:
        yield dev

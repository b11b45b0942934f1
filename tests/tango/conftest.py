# SPDX-License-Identifier: GPL-3.0-or-later
# The device server from outside: started without a database from a resource file, on 127.0.0.1
# only, against a simulated world of the test's own (FELDLIB_SIM) whose journal is a file; driven
# by PyTango clients. Files for the devices are made with the ardley module.
import json
import os
import signal
import socket
import subprocess
import threading
import time

import numpy as np
import pytest
import tango

import ardley

SERVER = os.environ.get("ARDLEY_TANGO_SERVER", "build/bin/ardley-tango-server")
CLASS = "ArdleySystem"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fast(port, **system):
    """A system with no link time, latency or discovery time."""
    system.setdefault("properties", {})
    system["properties"] = {"link_bits_per_second": 0, "latency_us": 0, "discovery_ms": 0, **system["properties"]}
    return dict(port=port, **system)


def wait_for(condition, timeout=10.0, what="the condition"):
    """Polls until `condition()` is true; fails naming `what` after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def device_name(port):
    return f"test/ardley/{port.lower()}"


class Server:
    """One server process and its world."""

    def __init__(self, folder, systems, faults=(), devices=None):
        self.folder = folder
        self.files = folder / "files"
        self.files.mkdir(exist_ok=True)
        self.journal_path = folder / "journal.log"
        self.port = free_port()
        config = {"systems": systems, "faults": list(faults), "journal_file": str(self.journal_path)}
        (folder / "sim.json").write_text(json.dumps(config))
        if devices is None:
            devices = {device_name(s["port"]): {"Port": s["port"], "FileFolder": str(self.files)} for s in systems}
        lines = [f"ardley-tango-server/test/DEVICE/{CLASS}: " + ", ".join(f'"{d}"' for d in devices)]
        for name, properties in devices.items():
            lines += [f"{name}->{key}: {value}" for key, value in properties.items()]
        (folder / "devices.res").write_text("\n".join(lines) + "\n")
        env = dict(os.environ, FELDLIB_SIM=str(folder / "sim.json"))
        env.pop("TANGO_HOST", None)
        self.output = []
        self.process = subprocess.Popen(
            [SERVER, "test", f"-file={folder / 'devices.res'}", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_for(lambda: any("Ready to accept request" in line for line in self.output) or self.process.poll() is not None,
                 timeout=30, what="the server to start")
        assert self.process.poll() is None, "".join(self.output)

    def _read(self):
        for line in self.process.stdout:
            self.output.append(line)

    def proxy(self, port="SIM0"):
        return tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{device_name(port)}#dbase=no")

    def connected(self, port="SIM0"):
        device = self.proxy(port)
        wait_for(lambda: device.state() != tango.DevState.INIT, what=f"{port} to connect")
        return device

    def journal(self, port=None):
        """The calls the simulator journaled, of one system or all (`<port> <call>`)."""
        if not self.journal_path.exists():
            return []
        lines = self.journal_path.read_text().splitlines()
        if port is None:
            return lines
        prefix = port + " "
        return [line[len(prefix):] for line in lines if line.startswith(prefix)]

    def terminate(self, timeout=15):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the server did not end on SIGTERM:\n" + "".join(self.output))


@pytest.fixture
def start_server(tmp_path):
    servers = []

    def start(systems, faults=(), devices=None):
        server = Server(tmp_path, systems, faults, devices)
        servers.append(server)
        return server

    yield start
    # Every server ends cleanly on SIGTERM: a sanitizer's report or a crash at any point fails the test.
    for server in servers:
        assert server.terminate() == 0, "".join(server.output)


@pytest.fixture
def server(start_server):
    """Two fast systems, SIM0 (4 channels) and SIM1 (2 channels), each a device."""
    return start_server(
        [
            fast("SIM0"),
            fast(
                "SIM1",
                controller={"model": "Feld CTL-2"},
                synthesiser={"model": "Feld DDS-2", "version": "2.6.4"},
                properties={"channel_count": 2},
            ),
        ]
    )


class Events:
    """Every change event of one attribute, in the order received."""

    def __init__(self, device, attribute):
        self.values = []
        self.errors = []
        self._lock = threading.Lock()
        self.device = device
        self.id = device.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, self)

    def push_event(self, event):
        with self._lock:
            if event.err:
                self.errors.append(event.errors)
            else:
                value = event.attr_value
                self.values.append(None if value.quality == tango.AttrQuality.ATTR_INVALID else value.value)

    def taken(self):
        """The values received; a first value delivered twice after subscribing counts once."""
        with self._lock:
            values = list(self.values)
        if len(values) > 1 and values[0] == values[1]:
            del values[0]
        return values

    def close(self):
        self.device.unsubscribe_event(self.id)


def ramp(name, n=8, channels=4, **kw):
    points = np.zeros((n, channels, 3))
    for c in range(channels):
        points[:, c, 0] = 10.0 * (c + 1) + np.arange(n) * 0.5
        points[:, c, 1] = 50.0
        points[:, c, 2] = 90.0
    return ardley.Image(name, points, **kw)


def write_project(path, names=("a", "b", "c")):
    ardley.Project(free=[ramp(names[0], clock_hz=250e3)], groups=[("G", [ramp(n) for n in names[1:]])]).save(path)


def write_lut(path, channels=(0,), n=16):
    tables = {}
    for channel in channels:
        table = np.empty((n, 3))
        table[:, 0] = np.linspace(20.0, 200.0, n)
        table[:, 1] = 50.0
        table[:, 2] = 0.0
        tables[channel] = table
    ardley.Lut(tables, 20.0, 200.0).save(path)

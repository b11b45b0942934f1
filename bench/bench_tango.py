# SPDX-License-Identifier: GPL-3.0-or-later
# The device server from a PyTango client, each figure beside a baseline of the same run:
#   - an RF attribute write's round trip against the same client writing TangoTest's double_scalar;
#   - a change event from the server's push to the client's callback against bench_events'
#     condition-variable hand-off;
#   - four devices in one server taking RF writes from four clients at once, at the simulator's
#     default 1 ms command time, against one device alone.
# Every server listens on 127.0.0.1 only and runs without a database.
import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import tango


def number(value):
    """As bench/BenchFigure.h writes figures: 1234.5, 12.34, 0.0123."""
    return f"{value:.1f}" if abs(value) >= 100 else f"{value:.2f}" if abs(value) >= 1 else f"{value:.3g}"


def figure(name, value, unit, baseline="-", ratio="-", goal="-", met="-"):
    print(f"@figure|{name}|{number(value)}|{unit}|{baseline}|{ratio}|{goal}|{met}", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, env, ready="Ready to accept request"):
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in process.stdout:
        if ready in line:
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process
    raise RuntimeError(f"{args[0]} did not start")


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(20)
    except subprocess.TimeoutExpired:
        process.kill()


def ardley_server(server, folder, systems):
    port = free_port()
    devices = [f"bench/ardley/{s['port'].lower()}" for s in systems]
    (folder / "sim.json").write_text(json.dumps({"systems": systems}))
    lines = ["ardley-tango-server/bench/DEVICE/ArdleySystem: " + ", ".join(f'"{d}"' for d in devices)]
    lines += [f"{d}->Port: {s['port']}" for d, s in zip(devices, systems)]
    (folder / "devices.res").write_text("\n".join(lines) + "\n")
    env = dict(os.environ, FELDLIB_SIM=str(folder / "sim.json"))
    env.pop("TANGO_HOST", None)
    process = start([server, "bench", f"-file={folder / 'devices.res'}", "-ORBendPoint",
                     f"giop:tcp:127.0.0.1:{port}"], env)
    proxies = [tango.DeviceProxy(f"tango://127.0.0.1:{port}/{d}#dbase=no") for d in devices]
    for proxy in proxies:
        end = time.monotonic() + 20
        while proxy.state() == tango.DevState.INIT and time.monotonic() < end:
            time.sleep(0.02)
    return process, proxies


def write_times(proxy, attribute, rounds):
    times = []
    for i in range(rounds):
        started = time.perf_counter()
        proxy.write_attribute(attribute, float(i % 100))
        times.append(time.perf_counter() - started)
    return times


def fast(port, latency_us=0):
    return {"port": port, "properties": {"link_bits_per_second": 0, "latency_us": latency_us, "discovery_ms": 0}}


def handoff_us(events_bench):
    """The condition-variable hand-off's median that bench_events measures, from its figure line."""
    out = subprocess.run([events_bench], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("@figure|"):
            baseline = line.split("|")[4]
            return float(baseline.split()[0])
    raise RuntimeError("bench_events reported no figure")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--events-bench", required=True)
    parser.add_argument("--tango-test", default="/usr/lib/tango/TangoTest")
    parser.add_argument("--rounds", type=int, default=500)
    options = parser.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="bench-tango-"))

    # Write round trips: our RF write (no link time in the simulator) against TangoTest's.
    port = free_port()
    env = dict(os.environ)
    env.pop("TANGO_HOST", None)
    tango_test = start([options.tango_test, "bench", "-nodb", "-dlist", "bench/tangotest/1", "-ORBendPoint",
                        f"giop:tcp:127.0.0.1:{port}"], env)
    server, (device,) = ardley_server(options.server, folder, [fast("SIM0")])
    try:
        test_device = tango.DeviceProxy(f"tango://127.0.0.1:{port}/bench/tangotest/1#dbase=no")
        write_times(test_device, "double_scalar", 50)
        write_times(device, "ddsPower", 50)
        baseline = statistics.median(write_times(test_device, "double_scalar", options.rounds)) * 1e3
        ours = statistics.median(write_times(device, "ddsPower", options.rounds)) * 1e3
        print(f"write round trip: ddsPower {ours:.3f} ms, double_scalar {baseline:.3f} ms (medians)")
        figure("ddsPower write round trip, median", ours, "ms", f"{baseline:.3g} ms (TangoTest double_scalar)",
               f"{ours / baseline:.3f}x", "<= 1.5x", "yes" if ours <= 1.5 * baseline else "no")

        # Events: from the server's push (the event's time stamp, same clock) to the callback.
        delays = []
        done = threading.Event()

        def received(event):
            if event.err:
                return
            delays.append(time.time() - event.attr_value.time.totime())
            if len(delays) > options.rounds:
                done.set()

        subscription = device.subscribe_event("ddsPower", tango.EventType.CHANGE_EVENT, received)
        for i in range(options.rounds + 5):
            device.write_attribute("ddsPower", float(i % 100) + 0.5)
            if done.is_set():
                break
        done.wait(10)
        device.unsubscribe_event(subscription)
        event_ms = statistics.median(delays[1:]) * 1e3
        bare_us = handoff_us(options.events_bench)
        print(f"event to callback: {event_ms:.3f} ms median of {len(delays) - 1}; hand-off {bare_us:.1f} us")
        figure("change event to the client's callback, median", event_ms, "ms",
               f"{bare_us:.3g} us (condition-variable hand-off)", f"+{event_ms - bare_us / 1e3:.3g} ms",
               "<= 2 ms above the hand-off", "yes" if event_ms - bare_us / 1e3 <= 2.0 else "no")
    finally:
        stop(server)
        stop(tango_test)

    # Four devices at the default 1 ms command time, four clients at once, against one alone.
    (folder / "four").mkdir()
    systems = [fast(f"SIM{i}", latency_us=1000) for i in range(4)]
    server, devices = ardley_server(options.server, folder / "four", systems)
    try:
        seconds = 3.0

        def hammer(proxy, counts, index):
            end = time.perf_counter() + seconds
            n = 0
            while time.perf_counter() < end:
                proxy.write_attribute("ddsPower", float(n % 100))
                n += 1
            counts[index] = n

        alone = [0]
        hammer(devices[0], alone, 0)
        one_rate = alone[0] / seconds
        counts = [0] * 4
        threads = [threading.Thread(target=hammer, args=(c, counts, i)) for i, c in enumerate(devices)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        four_rate = sum(counts) / seconds
        print(f"RF writes per second: one device {one_rate:.0f}, four devices at once {four_rate:.0f} {counts}")
        figure("RF writes per second, four devices and four clients at once", four_rate, "1/s",
               f"{one_rate:.0f} 1/s (one device alone)", f"{four_rate / one_rate:.2f}x", ">= 3x",
               "yes" if four_rate >= 3 * one_rate else "no")
    finally:
        stop(server)
    return 0


if __name__ == "__main__":
    sys.exit(main())

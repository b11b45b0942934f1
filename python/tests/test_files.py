# SPDX-License-Identifier: GPL-3.0-or-later
# Image projects and LUT files: round trips through the library's writers and readers, and the
# library's range checks.
import contextvars
import gc

import numpy as np
import pytest

import ardley

# What one quantisation step of the device's stored form can move a value by.
TOLERANCE = {"MHz": 1000.0 / 2**32, "percent": 100.0 / 65535, "degrees": 360.0 / 65536}


def assert_points_close(read, written):
    assert read.shape == written.shape
    assert read.dtype == np.float64
    for k, unit in enumerate(TOLERANCE):
        np.testing.assert_allclose(read[..., k], written[..., k], rtol=0, atol=TOLERANCE[unit] / 2 + 1e-12)


def random_points(rng, n, channels):
    points = np.empty((n, channels, 3))
    points[..., 0] = rng.uniform(0.0, 999.9, (n, channels))
    points[..., 1] = rng.uniform(0.0, 100.0, (n, channels))
    points[..., 2] = rng.uniform(0.0, 359.9, (n, channels))
    return points


@pytest.mark.parametrize(
    "n, channels",
    [(0, 4), (1, 1), (100, 4), (3, 16), (1_000_000, 4)],
    ids=["no points", "one point", "four channels", "sixteen channels", "a million points"],
)
def test_project_round_trip(tmp_path, n, channels):
    rng = np.random.default_rng(n + channels)
    points = random_points(rng, n, channels)
    sync = rng.integers(0, 2**32, n, dtype=np.uint32)
    first = ardley.Image("first", points, clock_hz=125e3, sync=sync)
    second = ardley.Image("second", points[:1], ext_divide=8)
    third = ardley.Image("third", points[:2])
    ardley.Project(free=[first], groups=[("G1", [second, third]), ("Empty", []), ("G2", [second])]).save(
        tmp_path / "p.fip"
    )

    images = ardley.Project.load(str(tmp_path / "p.fip")).images

    assert [(im.name, im.group) for im in images] == [
        ("first", None),
        ("second", "G1"),
        ("third", "G1"),
        ("second", "G2"),
    ]
    assert (images[0].clock_hz, images[0].ext_divide) == (125e3, None)
    assert (images[1].clock_hz, images[1].ext_divide) == (None, 8)
    assert_points_close(images[0].points, points)
    np.testing.assert_array_equal(images[0].sync, sync)
    assert len(images[0]) == n and images[0].channels == channels
    np.testing.assert_array_equal(images[2].sync, np.zeros(min(n, 2), dtype=np.uint32))


def test_arrays_outlive_the_project_and_own_their_memory(tmp_path):
    # One image whose arrays are both past 4 MB, which take the module's own allocation, and one
    # whose arrays are small, which take numpy's.
    n = 1_100_000
    rng = np.random.default_rng(5)
    points = random_points(rng, n, 1)
    sync = rng.integers(0, 2**32, n, dtype=np.uint32)
    images = [ardley.Image("big", points, sync=sync), ardley.Image("small", points[:3], sync=sync[:3])]
    ardley.Project(free=images).save(tmp_path / "p.fip")
    del images
    # numpy's allocation policy where nothing has set one (a test before this one may have left
    # the module's in place, were it to leak).
    numpy_policy = contextvars.Context().run(np.core.multiarray.get_handler_name)

    project = ardley.Project.load(tmp_path / "p.fip")
    arrays = [(image.points, image.sync) for image in project.images]
    del project
    gc.collect()
    # Memory freed with the project would be handed out again here.
    scribble = [np.full(n, 7.0) for _ in range(4)]

    for (read_points, read_sync), k in zip(arrays, [n, 3]):
        for array in (read_points, read_sync):
            assert array.flags.owndata and array.base is None
        assert_points_close(read_points, points[:k])
        np.testing.assert_array_equal(read_sync, sync[:k])
    # numpy's own arrays are allocated as before the module made its own.
    assert np.core.multiarray.get_handler_name() == numpy_policy
    assert np.core.multiarray.get_handler_name(scribble[0]) == numpy_policy


def test_values_read_back_quantised_as_stored():
    points = np.array([[[100.0, 33.3, 45.0]]])
    read = ardley.Image("q", points).points
    # Stored as 32-bit and 16-bit words: the read value is a step of each, not the value given.
    assert read[0, 0, 0] == round(100.0 / 1000.0 * 2**32) * 1000.0 / 2**32
    assert read[0, 0, 1] == round(33.3 / 100.0 * 65535) * 100.0 / 65535
    assert read[0, 0, 2] == round(45.0 / 360.0 * 65536) * 360.0 / 65536


def test_points_of_other_types_and_layouts_are_taken():
    points = random_points(np.random.default_rng(1), 50, 2)
    as_float32 = ardley.Image("f32", points.astype(np.float32)).points
    transposed = np.ascontiguousarray(points.transpose(2, 1, 0)).transpose(2, 1, 0)
    assert not transposed.flags.c_contiguous
    np.testing.assert_array_equal(ardley.Image("t", transposed).points, ardley.Image("c", points).points)
    assert_points_close(as_float32, points.astype(np.float32).astype(np.float64))


@pytest.mark.parametrize(
    "where, value, message",
    [
        ((2, 1, 0), 1000.0, "Point 2, channel 2: Frequency 1000.000000 MHz is outside 0 to 1000.000000 MHz"),
        ((0, 0, 0), -0.5, "Point 0, channel 1: Frequency -0.500000 MHz is outside"),
        ((4, 3, 1), 100.5, "Point 4, channel 4: Amplitude 100.500000 % is outside 0 to 100 %"),
        ((1, 0, 1), np.nan, "Point 1, channel 1: Amplitude nan % is outside"),
        ((3, 2, 2), np.inf, "Point 3, channel 3: Phase is not a number"),
    ],
    ids=["frequency at full scale", "negative frequency", "amplitude over 100", "amplitude nan", "phase inf"],
)
def test_range_errors_name_point_and_channel(where, value, message):
    points = np.zeros((5, 4, 3))
    points[where] = value
    with pytest.raises(ardley.Error, match="^" + message.replace("%", "%").replace(".", r"\.")):
        ardley.Image("bad", points)


def test_phase_wraps_as_the_library_takes_it():
    read = ardley.Image("p", np.array([[[1.0, 1.0, 370.0]], [[1.0, 1.0, -90.0]]])).points
    np.testing.assert_allclose(read[:, 0, 2], [10.0, 270.0], atol=TOLERANCE["degrees"])


@pytest.mark.parametrize(
    "points, sync, message",
    [
        (np.zeros((3, 4)), None, "shape \\(n, channels, 3\\)"),
        (np.zeros((3, 17, 3)), None, "1 to 16 channels, not 17"),
        (np.zeros((3, 0, 3)), None, "1 to 16 channels, not 0"),
        (np.zeros((3, 2, 3)), np.zeros(2, dtype=np.uint32), "one data word per point \\(3\\)"),
        # Data words are whole numbers the device holds, never cast into one.
        (np.zeros((3, 1, 3)), [0, -1, 0], "^sync word 1 \\(-1\\) is not a whole number of 0 to 4294967295$"),
        (np.zeros((3, 1, 3)), np.array([0, 0, 2**33]), "^sync word 2 \\(8589934592\\) is not a whole number"),
        (np.zeros((3, 1, 3)), [0.7, 0, 0], "^sync word 0 \\(0.7\\) is not a whole number"),
        (np.zeros((3, 1, 3)), [0, np.nan, 0], "^sync word 1 \\(nan\\) is not a whole number"),
    ],
    ids=["two dimensions", "seventeen channels", "no channel", "short sync", "negative word", "word of 34 bits",
         "fraction", "nan word"],
)
def test_malformed_arrays(points, sync, message):
    with pytest.raises(ardley.Error, match=message):
        ardley.Image("bad", points, sync=sync)


@pytest.mark.parametrize(
    "name, kw, message",
    [
        ("x", dict(clock_hz=float("nan")), "Image 'x': clock rate nan Hz is outside 0 to 1e10 Hz"),
        ("x", dict(clock_hz=float("inf")), "Image 'x': clock rate inf Hz is outside 0 to 1e10 Hz"),
        ("x", dict(clock_hz=-5.0), "Image 'x': clock rate -5.0 Hz is outside 0 to 1e10 Hz"),
        ("x", dict(clock_hz=2e10), "Image 'x': clock rate 2e+10 Hz is outside 0 to 1e10 Hz"),
        ("x", dict(clock_hz=0.0), "Image 'x': clock rate 0.0 Hz: give a rate above 0 Hz, or None for no clock data"),
        ("x", dict(ext_divide=0), "Image 'x': external clock divide 0: give 1 or more, or None for no divide"),
        ("x", dict(ext_divide=-2), "Image 'x': external clock divide -2 is outside 0 to 1000000"),
        ("x", dict(ext_divide=1_000_001), "Image 'x': external clock divide 1000001 is outside 0 to 1000000"),
        ("", {}, "An image needs a name"),
        ("a\0b", {}, "Image name 'a\\x00b' holds a NUL byte"),
    ],
    ids=["clock nan", "clock inf", "negative clock", "clock too fast", "clock 0", "divide 0", "negative divide",
         "divide too large", "empty name", "NUL in the name"],
)
def test_settings_a_file_cannot_hold_are_refused_when_the_image_is_built(tmp_path, name, kw, message):
    with pytest.raises(ardley.Error) as raised:
        ardley.Image(name, np.zeros((1, 1, 3)), **kw)
    assert str(raised.value) == message
    assert raised.value.kind == "bad argument"


def test_the_limits_themselves_are_taken(tmp_path):
    image = ardley.Image("x" * 300, np.zeros((2, 1, 3)), clock_hz=1e10, sync=[0, 2**32 - 1])
    ardley.Project(free=[image, ardley.Image("y", np.zeros((1, 1, 3)), ext_divide=1_000_000)]).save(tmp_path / "l.fip")
    read = ardley.Project.load(tmp_path / "l.fip").images
    assert (read[0].clock_hz, list(read[0].sync), read[1].ext_divide) == (1e10, [0, 2**32 - 1], 1_000_000)


def test_a_missing_project_file_names_the_file(tmp_path):
    with pytest.raises(ardley.Error, match="missing.fip"):
        ardley.Project.load(tmp_path / "missing.fip")


def lut_tables(rng, channels, n):
    tables = {}
    for channel in channels:
        table = np.empty((n, 3))
        table[:, 0] = np.linspace(20.0, 200.0, n)
        table[:, 1] = rng.uniform(0.0, 100.0, n)
        table[:, 2] = rng.uniform(-180.0, 180.0, n)
        tables[channel] = table
    return tables


@pytest.mark.parametrize(
    "channels, stated, is_global, n",
    [
        ([0], None, True, 256),
        ([1, 3], None, False, 64),
        ([1, 2], 4, False, 10),
        (list(range(1, 17)), None, False, 1000),
        ([0], None, True, 1_000_000),
    ],
    ids=["global", "channels 1 and 3", "fewer tables than channels", "sixteen channels", "a million points"],
)
def test_lut_round_trip(tmp_path, channels, stated, is_global, n):
    rng = np.random.default_rng(n)
    tables = lut_tables(rng, channels, n)
    ardley.Lut(tables, 20.0, 200.0, channels=stated, description="bench table").save(tmp_path / "t.lut")

    lut = ardley.Lut.load(tmp_path / "t.lut")

    assert lut.is_global == is_global
    assert lut.channels == (stated if stated is not None else (0 if is_global else max(channels)))
    assert (lut.lower_mhz, lut.upper_mhz, lut.description) == (20.0, 200.0, "bench table")
    assert sorted(lut.tables) == channels
    for channel, table in tables.items():
        read = lut.tables[channel]
        assert read.shape == (n, 3)
        np.testing.assert_allclose(read[:, 0], table[:, 0], rtol=1e-12)
        # Single precision, as the device's tables hold them.
        np.testing.assert_allclose(read[:, 1:], table[:, 1:], rtol=1e-6, atol=1e-4)


def test_committed_sample_luts_read():
    import os

    examples = os.path.join(os.environ["ARDLEY_SOURCE_DIR"], "examples")
    assert ardley.Lut.load(os.path.join(examples, "global.lut")).is_global
    per_channel = ardley.Lut.load(os.path.join(examples, "ch1-ch3.lut"))
    assert not per_channel.is_global and sorted(per_channel.tables) == [1, 3]


@pytest.mark.parametrize(
    "tables, message",
    [
        ({}, "at least one table"),
        ({0: np.zeros((2, 3)), 1: np.zeros((2, 3))}, "not both"),
        ({1: np.zeros((2, 2))}, "channel 1 must have the shape \\(n, 3\\)"),
        ({1: np.array([[30.0, 1, 1], [25.0, 1, 1]])}, "The table of channel 1: "),
        ({1: np.array([[10.0, 1, 1], [25.0, 1, 1]])}, "The table of channel 1: "),
        # What saving would refuse is refused when the LUT is built, in the same words.
        ({1: np.array([[30.0, 50, 0], [40.0, np.inf, 0]])}, "^table 1: point 1: amplitude inf % is outside 0 to 100 %$"),
        ({0: np.array([[30.0, np.nan, 0]])}, "^table global: point 0: amplitude nan % is outside 0 to 100 %$"),
        ({2: np.array([[30.0, 100.5, 0]])}, "^table 2: point 0: amplitude 100.5 % is outside 0 to 100 %$"),
        ({1: np.array([[30.0, 50, 400]])}, "^table 1: point 0: phase 400 degrees is outside -360 to 360 degrees$"),
        ({1: np.zeros((0, 3))}, "^table 1: the table holds no points$"),
    ],
    ids=["no table", "global and channel", "two columns", "falling frequencies", "below the range", "infinite amplitude",
         "amplitude nan", "amplitude above 100", "phase beyond a turn", "empty table"],
)
def test_lut_errors(tables, message):
    with pytest.raises(ardley.Error, match=message):
        ardley.Lut(tables, 20.0, 200.0)


@pytest.mark.parametrize("lower, upper", [(-1.0, 100.0), (100.0, 50.0), (20.0, 1000.0), (float("nan"), 100.0)])
def test_a_lut_range_that_is_no_range(lower, upper):
    with pytest.raises(ardley.Error, match="MHz is not within 0 to 1000 MHz, lower first$"):
        ardley.Lut({1: np.array([[100.0, 50, 0]])}, lower, upper)



def test_a_file_that_is_no_lut(tmp_path):
    (tmp_path / "x.lut").write_text("hello\n")
    with pytest.raises(ardley.Error, match="Selected LUT file is not valid."):
        ardley.Lut.load(tmp_path / "x.lut")


def test_a_million_points_cross_without_python_objects_per_point():
    import tracemalloc

    n, channels = 1_000_000, 4
    points = np.zeros((n, channels, 3))
    points[..., 0] = 100.0
    sync = np.arange(n, dtype=np.uint32)
    tracemalloc.start()
    try:
        image = ardley.Image("big", points, sync=sync)
        _, peak_in = tracemalloc.get_traced_memory()
        tracemalloc.reset_peak()
        read = image.points
        _, peak_out = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # Into the library: no Python memory at all worth the name (a float object per value would be
    # 24 bytes each, 288 MB). Out of it: the one array handed back, and nothing per point.
    assert peak_in < 1_000_000
    assert read.nbytes <= peak_out < read.nbytes + 1_000_000
    assert abs(read[-1, -1, 0] - 100.0) < TOLERANCE["MHz"]


def test_arrays_handed_out_are_read_only(tmp_path):
    image = ardley.Image("r", np.ones((2, 1, 3)), sync=[1, 2])
    lut = ardley.Lut({1: [[20.0, 1.0, 0.0], [200.0, 1.0, 0.0]]}, 20.0, 200.0)
    # A write to one of these copies would change nothing of the image or the LUT.
    for array in (image.points, image.sync, lut.tables[1]):
        with pytest.raises(ValueError, match="read-only"):
            array[0] = 5
    assert image.sync[0] == 1 and lut.tables[1][0, 1] == 1.0

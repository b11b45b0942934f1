// SPDX-License-Identifier: GPL-3.0-or-later
// Image projects and LUT files, with point data crossing as numpy arrays in one copy.

#include "PyFiles.h"
#include "Bindings.h"
#include "HugePageAllocation.h"

#include "device/LoadedLut.h"
#include "device/ProjectRead.h"

#include <feld/CompensationFile.h>
#include <feld/Units.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>

namespace ardley_py {

namespace {

    using Points = py::array_t<double, py::array::c_style | py::array::forcecast>;

    // The packed point form the library stores (see feld/Image.h): per channel a frequency word of full
    // scale kFullScaleFrequencyMHz, then amplitude (high 16 bits, full scale 100 %) and phase (low 16
    // bits, full scale 360 degrees); a data word ends each point.
    constexpr double kTwo32 = 4294967296.0;

    /// `value` as an array of real numbers; complex values are refused, not cut to their real part.
    template <class Array> Array real_array(const py::handle& value, const char* what)
    {
        // The element type is examined before the conversion because forcecast lets numpy cast
        // complex to double and drop the imaginary part. asarray takes lists and tuples as well as
        // arrays.
        const py::array any = py::module_::import("numpy").attr("asarray")(value);
        if (any.dtype().kind() == 'c')
            throw py::type_error(std::string(what)
                + " holds complex numbers; give real values (the real part or the magnitude, as meant)");
        // ensure gives an empty handle instead of throwing when the values can't be converted, so
        // the test below can name the argument. An array that already has the right type and
        // layout is passed on without a copy.
        Array real = Array::ensure(any);
        if (!real)
            throw py::type_error(std::string(what) + " must hold numbers, not values of type "
                + py::str(any.dtype()).cast<std::string>());
        return real;
    }

    // Unpacks one point into three doubles per channel: MHz, percent, degrees. With ap =
    // 0xFFFF4000 the high half 65535 gives 100 % and the low half 16384 gives 90 degrees.
    // Amplitude is divided by 65535 so that its top code is exactly 100 %, phase by 65536 because
    // a full turn is the same as 0. The point's closing data word is not read here; image_sync
    // takes it.
    void decode_point(const std::uint32_t* words, int channels, double* out)
    {
        for (int c = 0; c < channels; ++c) {
            const std::uint32_t fw = words[2 * c];
            const std::uint32_t ap = words[2 * c + 1];
            // The frequency word is a fraction of 2**32, so 0x40000000 gives a quarter of the full
            // scale.
            out[3 * c] = fw * Feld::kFullScaleFrequencyMHz / kTwo32;
            out[3 * c + 1] = (ap >> 16) * 100.0 / 65535.0;
            out[3 * c + 2] = (ap & 0xFFFFu) * 360.0 / 65536.0;
        }
    }

    // The limits an image project file holds (its writer refuses more), and its number form.
    constexpr double kMaxClockHz = 1e10;
    constexpr int kMaxDivide = 1'000'000;
    // 2**32 - 1 has an exact double form, so comparing against it as a double loses nothing at the
    // edge.
    constexpr double kMaxSyncWord = 4294967295.0;

    // Writes the shortest text that reads back as the same double, independent of the locale, in
    // the look of a Python float. It serves the error texts here and the repr of a Lut.
    std::string num(double value)
    {
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        std::string text(buf, ec == std::errc() ? end : buf);
        // A whole number comes out bare, so 80 becomes "80.0". Text with a point, an exponent
        // (1e+10), "nan" or "inf" already holds one of these characters and is left alone.
        if (text.find_first_of(".eni") == std::string::npos)
            text += ".0";
        return text;
    }

    /// The checks saving makes, with its texts, made when the image is built; and those of values
    /// the file would take but that mean nothing (a clock of 0 Hz, a divide of 0).
    void check_image_settings(const std::string& name, std::optional<double> clock_hz, std::optional<int> ext_divide)
    {
        if (name.empty())
            throw ScriptError("An image needs a name");
        if (name.find('\0') != std::string::npos)
            throw ScriptError("Image name " + py::repr(py::str(name)).cast<std::string>() + " holds a NUL byte");
        const std::string image = "Image '" + name + "': ";
        // isfinite has to be asked as well as the two limits: NaN compares false with both and
        // would otherwise pass.
        if (clock_hz && (!std::isfinite(*clock_hz) || *clock_hz < 0 || *clock_hz > kMaxClockHz))
            throw ScriptError(image + "clock rate " + num(*clock_hz) + " Hz is outside 0 to 1e10 Hz");
        // Zero lies inside the range above, so it needs its own refusal. The getters report a
        // stored 0 as None, and an accepted 0 would read back as something the caller did not
        // give.
        if (clock_hz && *clock_hz == 0)
            throw ScriptError(image + "clock rate 0.0 Hz: give a rate above 0 Hz, or None for no clock data");
        if (ext_divide && (*ext_divide < 0 || *ext_divide > kMaxDivide))
            throw ScriptError(image + "external clock divide " + std::to_string(*ext_divide) + " is outside 0 to "
                + std::to_string(kMaxDivide));
        if (ext_divide && *ext_divide == 0)
            throw ScriptError(image + "external clock divide 0: give 1 or more, or None for no divide");
    }

    /// The data words: whole numbers of 0 to 2**32 - 1, one per point; others are refused, not cast.
    std::vector<std::uint32_t> sync_words(const py::handle& value, std::size_t n)
    {
        // The type is judged on the array as given, since a cast to 32-bit words would already
        // have wrapped or cut the values that must be refused.
        const py::array given = py::module_::import("numpy").attr("asarray")(value);
        const char kind = given.dtype().kind();
        // Signed, unsigned and floating types go on; booleans, complex numbers, text and objects
        // stop here, even where numpy could cast them.
        if (kind == 'c' || kind == 'b' || (kind != 'i' && kind != 'u' && kind != 'f'))
            throw py::type_error(
                "sync must hold whole numbers, not values of type " + py::str(given.dtype()).cast<std::string>());
        if (given.ndim() != 1 || static_cast<std::size_t>(given.shape(0)) != n)
            throw ScriptError("sync must hold one data word per point (" + std::to_string(n) + ")");
        // Throws on every call, so the code after a call to it runs only for good words. The index
        // counts from 0, as in the caller's array.
        const auto refuse = [](std::size_t i, const std::string& word) {
            throw ScriptError(
                "sync word " + std::to_string(i) + " (" + word + ") is not a whole number of 0 to 4294967295");
        };
        std::vector<std::uint32_t> out(n);
        // Floating input is checked value by value, because a range test alone would let fractions
        // such as 1.5 through. An empty list also takes this path, as numpy makes it a float64
        // array, and yields no words.
        if (kind == 'f') {
            const auto words = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
            const double* data = words.data();
            for (std::size_t i = 0; i < n; ++i) {
                // The condition is written as a negated "good" test so that NaN, for which each
                // comparison is false, is refused too.
                if (!(data[i] >= 0 && data[i] <= kMaxSyncWord && data[i] == std::floor(data[i])))
                    refuse(i, num(data[i]));
                // The value is now known to be whole and in range, so the conversion is exact;
                // outside the range it would be undefined behaviour.
                out[i] = static_cast<std::uint32_t>(data[i]);
            }
            return out;
        }
        // Whole numbers of any width: their range is checked without a copy, then they cross as words.
        if (n > 0) {
            // numpy's min and max raise an error on an empty array, hence the guard on n.
            const py::object low = given.attr("min")();
            const py::object high = given.attr("max")();
            // Rounding to double can't hide a bad value: integers near 2**32 are exact as doubles,
            // and 64-bit ones large enough to be rounded stay far above the limit.
            if (low.cast<double>() < 0 || high.cast<double>() > kMaxSyncWord) {
                // Reached only when some word is out of range, so the mask is not built for good
                // input. For [5, -1, 7] flatnonzero gives [1], and the error names word 1 with its
                // value -1.
                const py::object outside = py::module_::import("numpy").attr("flatnonzero")(
                    (given.attr("__lt__")(0)).attr("__or__")(given.attr("__gt__")(py::int_(0xFFFFFFFFu))));
                const auto i = outside.attr("__getitem__")(0).cast<std::size_t>();
                refuse(i, py::str(given.attr("__getitem__")(i)).cast<std::string>());
            }
        }
        // The range is proven by now, so the forced cast changes no value. c_style also makes a
        // strided input contiguous, which the plain copy below relies on.
        const auto words = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(given);
        std::copy(words.data(), words.data() + n, out.begin());
        return out;
    }

    // Builds a library image from an (n, channels, 3) array. Settings, shape and data words are
    // checked first with the GIL held, as these checks use Python; then the points are packed with
    // it released. An n of 0 gives an image without points.
    Feld::Image make_image(const std::string& name, const Points& points, std::optional<double> clock_hz,
        std::optional<int> ext_divide, const py::object& sync)
    {
        check_image_settings(name, clock_hz, ext_divide);
        // The number of dimensions is tested first, since asking for shape(2) of an array with
        // fewer dimensions is itself an error.
        if (points.ndim() != 3 || points.shape(2) != 3)
            throw ScriptError("points must have the shape (n, channels, 3): MHz, percent and degrees per channel");
        const auto n = static_cast<std::size_t>(points.shape(0));
        const auto channels = static_cast<int>(points.shape(1));
        if (channels < 1 || channels > Feld::kMaxImageChannels)
            throw ScriptError("An image has 1 to " + std::to_string(Feld::kMaxImageChannels) + " channels, not "
                + std::to_string(channels));
        // This vector owns the words that the raw pointer below reads, so it must live until the
        // loop has ended.
        std::vector<std::uint32_t> words;
        if (!sync.is_none())
            words = sync_words(sync, n);
        // From here on the name means this pointer and hides the function called just above. Null
        // means that no data words were given, or that there are no points to carry them.
        const std::uint32_t* sync_words = words.empty() ? nullptr : words.data();

        Feld::Image image(name, channels);
        if (clock_hz)
            image.SetClockRate(Feld::Frequency(*clock_hz));
        if (ext_divide)
            image.SetExtClockDivide(*ext_divide);
        // The pointer is fetched before the GIL is released, so the loop works on plain memory and
        // calls nothing in Python. Keep it so when changing the loop.
        const double* values = points.data();
        {
            Unlocked unlocked;
            image.reserve(n);
            // One point object is reused for the whole image. That is sound because each pass sets
            // every channel and the data word before the point is stored, so nothing carries over.
            Feld::ImagePoint point(channels);
            for (std::size_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) {
                    // The array is contiguous in C order: with 2 channels, point 3 and channel
                    // index 1 start at (3 * 2 + 1) * 3 = 21.
                    const double* fap = values + (i * std::size_t(channels) + std::size_t(c)) * 3;
                    try {
                        point.SetFAP(Feld::RFChannel(Feld::RFChannel::min + c), Feld::MHz(fap[0]),
                            Feld::Percent(fap[1]), Feld::Degrees(fap[2]));
                    } catch (const Feld::Error& e) {
                        // The library's error doesn't know the position, so it is added here: the
                        // point counts from 0 like the array, the channel from RFChannel::min like
                        // the library. Leaving the block by this throw also takes the GIL back,
                        // through the destructor of Unlocked.
                        throw ScriptError("Point " + std::to_string(i) + ", channel "
                            + std::to_string(Feld::RFChannel::min + c) + ": " + e.what());
                    }
                }
                // Without sync every point gets the data word 0, set explicitly.
                point.SetSyncData(sync_words ? sync_words[i] : 0);
                image.push_back(point);
            }
        }
        return image;
    }

    /// An array handed out as a copy: read-only, so that a write that would change nothing fails.
    template <class Array> Array read_only(Array array)
    {
        array.attr("setflags")(py::arg("write") = false);
        return array;
    }

    // Other threads run while a large image is unpacked; a small one is done sooner than the GIL
    // would change hands and back.
    constexpr std::size_t kUnlockedFromWords = std::size_t(1) << 20;

    // Runs body exactly once, on either path. As the GIL may be released, body must touch only
    // plain memory, so callers create their array and fetch its pointer beforehand. The threshold
    // counts words, not points: at 9 words per point (4 channels) it is reached at 116,509 points.
    template <class Unpack> void unpack(std::span<const std::uint32_t> words, Unpack&& body)
    {
        if (words.size() < kUnlockedFromWords) {
            body();
            return;
        }
        Unlocked unlocked;
        body();
    }

    // The arrays are written in place, and a large one starts on a huge page (HugePageAllocation):
    // faulting in fresh memory costs more than the unpacking.
    py::array_t<double> image_points(const Feld::Image& image)
    {
        const auto n = static_cast<py::ssize_t>(image.size());
        const int channels = image.Channels();
        py::array_t<double> out = new_large_array<double>({ n, py::ssize_t(channels), py::ssize_t(3) });
        double* values = out.mutable_data();
        const std::span<const std::uint32_t> words = image.PackedData();
        const std::size_t per_point = image.WordsPerPoint();
        unpack(words, [&] {
            // The source advances by per_point words, the target by three doubles per channel,
            // since the data word has no place in this array.
            for (py::ssize_t i = 0; i < n; ++i)
                decode_point(words.data() + std::size_t(i) * per_point, channels, values + i * channels * 3);
        });
        return out;
    }

    // Picks out the data words alone, in the form that make_image takes as sync.
    py::array_t<std::uint32_t> image_sync(const Feld::Image& image)
    {
        const auto n = static_cast<py::ssize_t>(image.size());
        py::array_t<std::uint32_t> out = new_large_array<std::uint32_t>({ n });
        std::uint32_t* words_out = out.mutable_data();
        const std::span<const std::uint32_t> words = image.PackedData();
        const std::size_t per_point = image.WordsPerPoint();
        unpack(words, [&] {
            // The data word is the last of each point: with 9 words per point these are the words
            // 8, 17, 26 and so on.
            for (py::ssize_t i = 0; i < n; ++i)
                words_out[i] = words[std::size_t(i) * per_point + per_point - 1];
        });
        return out;
    }

    // The image holds 0 where no clock rate was set, and a script sees that as None. This matches
    // check_image_settings, which refuses 0 as an input.
    std::optional<double> clock_or_none(const Feld::Image& image)
    {
        const double hz = double(image.ClockRate());
        return hz > 0 ? std::optional<double>(hz) : std::nullopt;
    }

    // Same convention as clock_or_none: a stored 0 stands for no divide.
    std::optional<int> divide_or_none(const Feld::Image& image)
    {
        const int divide = image.ExtClockDivide();
        return divide > 0 ? std::optional<int>(divide) : std::nullopt;
    }

    // Reads the file with the GIL released and takes it back before logging, because log_line
    // calls into Python. Library errors become a ScriptError of kind BadFile; unreadable free
    // images alone lead to a warning and a project holding those that were read.
    PyProject load_project(const std::string& path)
    {
        ProjectRead read;
        {
            Unlocked unlocked;
            try {
                read = read_image_project(path);
            } catch (const Feld::Error& e) {
                throw ScriptError(e.what(), FailureKind::BadFile);
            }
        }
        // The window passes over unreadable free images in silence; a script is told.
        if (read.free_images_error)
            log_line(QStringLiteral("Project '%1': %2 free image(s) read, the rest left out: %3")
                         .arg(QString::fromStdString(path))
                         .arg(read.free_images.size())
                         .arg(QString::fromStdString(*read.free_images_error)),
                Level::Warning);
        PyProject project;
        // The images are moved, not copied, out of the read result, which is not used again
        // afterwards.
        for (ProjectImage& image : read.free_images)
            project.free.push_back(std::move(image.image));
        for (ProjectGroup& group : read.groups) {
            std::vector<Feld::Image> images;
            for (ProjectImage& image : group.images)
                images.push_back(std::move(image.image));
            // Groups stay a list of pairs in the order they were read, so two groups of the same
            // name remain separate.
            project.groups.emplace_back(std::move(group.name), std::move(images));
        }
        return project;
    }

    // Copies everything into a library project while the GIL is held; the write that follows then
    // uses only this local object and the path.
    void save_project(const PyProject& project, const std::string& path)
    {
        Feld::ImageProject file;
        for (const Feld::Image& image : project.free)
            file.FreeImageContainer().push_back(image);
        for (const auto& [name, images] : project.groups) {
            Feld::ImageGroup group(name);
            for (const Feld::Image& image : images)
                group.push_back(image);
            file.ImageGroupContainer().push_back(std::move(group));
        }
        Unlocked unlocked;
        file.Save(path);
    }

    PyLut load_lut(const std::string& path)
    {
        // Declared outside the try, so the GIL is still released while the handlers run. They may
        // therefore use only C++ strings, and the GIL returns as the function is left.
        Unlocked unlocked;
        try {
            return read_lut_file(path);
        } catch (const LutFileError& e) {
            throw ScriptError(e.what(), FailureKind::BadFile);
        } catch (const Feld::Error& e) {
            throw ScriptError(e.what(), FailureKind::BadFile);
        }
    }

    // Splits the rows of an (n, 3) array into the two parallel vectors the library wants: row 2
    // takes its frequency from value 6 and its amplitude and phase from values 7 and 8. Both
    // vectors must stay in step, as index i ties a correction to its frequency.
    Feld::CompensationTable make_table(int channel, const Points& points, double lower, double upper)
    {
        if (points.ndim() != 2 || points.shape(1) != 3)
            throw ScriptError("The table of channel " + std::to_string(channel)
                + " must have the shape (n, 3): MHz, percent and degrees per point");
        const auto n = static_cast<std::size_t>(points.shape(0));
        const double* values = points.data();
        std::vector<Feld::CompensationPoint> corrections;
        std::vector<double> frequencies;
        corrections.reserve(n);
        frequencies.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            frequencies.push_back(values[3 * i]);
            corrections.emplace_back(Feld::Percent(values[3 * i + 1]), Feld::Degrees(values[3 * i + 2]));
        }
        try {
            return Feld::CompensationTable(std::move(corrections), std::move(frequencies), Feld::MHz(lower),
                Feld::MHz(upper), Feld::RFChannel(channel));
        } catch (const Feld::Error& e) {
            // The channel is named here because a LUT may be built from several tables in one
            // call.
            throw ScriptError("The table of channel " + std::to_string(channel) + ": " + e.what());
        }
    }

    // Builds a LUT from tables keyed by channel, where key 0 alone means one global table. The
    // checks lean on std::map keeping its keys sorted: begin is the lowest channel, rbegin the
    // highest. The result is a local value, so an error part way leaves nothing behind.
    PyLut make_lut(const std::map<int, py::object>& tables, double lower, double upper, std::optional<int> channels,
        const std::string& description)
    {
        if (tables.empty())
            throw ScriptError("A LUT needs at least one table");
        PyLut lut;
        lut.global = tables.count(0) > 0;
        if (lut.global && tables.size() > 1)
            throw ScriptError(
                "A LUT holds either one global table (channel 0) or tables of channels 1 and up, not both");
        // Looking at the lowest key is enough to find a negative channel.
        if (tables.begin()->first < 0)
            throw ScriptError("Channel " + std::to_string(tables.begin()->first) + " is not a channel number");
        if (const auto problem = lut_range_problem(lower, upper))
            throw ScriptError(*problem);
        // Without an explicit count the highest channel given decides: tables for 1 and 4 make it
        // 4, though 2 and 3 have none. A global table makes it 0.
        lut.channels = channels.value_or(lut.global ? 0 : tables.rbegin()->first);
        lut.lower_mhz = lower;
        lut.upper_mhz = upper;
        lut.description = description;
        for (const auto& [channel, points] : tables) {
            const std::string label = lut.global ? "global" : std::to_string(channel);
            // Keys of a map are unique, so emplace inserts each time, and the reference is to the
            // stored table, which is then checked in place.
            const Feld::CompensationTable& made
                = lut.tables
                      .emplace(channel,
                          make_table(channel,
                              real_array<Points>(points, ("the table of channel " + std::to_string(channel)).c_str()),
                              lower, upper))
                      .first->second;
            // What saving the file would refuse, refused now, in its words.
            if (const auto problem = lut_table_problem(made))
                throw ScriptError("table " + label + ": " + *problem);
        }
        // The point count is that of the lowest channel's table.
        lut.points = lut.tables.begin()->second.size();
        return lut;
    }

    void save_lut(const PyLut& lut, const std::string& path)
    {
        Feld::CompensationFileContent content;
        content.global = lut.global;
        content.channels = lut.channels;
        content.lower = Feld::MHz(lut.lower_mhz);
        content.upper = Feld::MHz(lut.upper_mhz);
        content.description = lut.description;
        // A global table is stored under key 0, as make_lut does, and at(0) depends on that. Only
        // the member that matches the global flag is filled.
        if (lut.global)
            content.global_table = lut.tables.at(0);
        else
            content.channel_tables = lut.tables;
        // All content has been copied by now, so the write needs nothing that belongs to Python.
        Unlocked unlocked;
        Feld::WriteCompensationFile(path, content);
    }

    // Gives the rows in the column order that make_table reads, so a table handed out can be
    // passed to a new Lut.
    py::array_t<double> table_points(const Feld::CompensationTable& table)
    {
        const auto n = static_cast<py::ssize_t>(table.size());
        py::array_t<double> out({ n, py::ssize_t(3) });
        double* values = out.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            const Feld::CompensationPoint& point = table.at(std::size_t(i));
            values[3 * i] = double(table.FrequencyAt(static_cast<unsigned int>(i)));
            values[3 * i + 1] = double(point.Amplitude());
            values[3 * i + 2] = double(point.Phase());
        }
        return out;
    }

} // namespace

// Each entry is a copy tagged with its group's name, or with none for a free image, so it stays
// valid apart from the project.
std::vector<PyImage> PyProject::images() const
{
    std::vector<PyImage> list;
    for (const Feld::Image& image : free)
        list.push_back({ image, std::nullopt });
    for (const auto& [name, group_images] : groups)
        for (const Feld::Image& image : group_images)
            list.push_back({ image, name });
    return list;
}

// Registers the Python classes. Image comes before Project because pybind11 writes the signature
// texts as methods are defined, and Project's name the Image type.
void bind_files(py::module_& m)
{
    py::class_<PyImage>(m, "Image",
        "An image: n points of frequency (MHz), amplitude (percent) and phase (degrees) per channel, "
        "and a 32-bit data word per point.")
        .def(py::init([](const py::object& name, const py::object& points, std::optional<double> clock_hz,
                          std::optional<int> ext_divide, const py::object& sync) {
            // The name and points arrive as plain Python objects so that text_arg and real_array
            // can check them and name the bad argument, before pybind11 would convert anything. An
            // image made by a script belongs to no group.
            return PyImage { make_image(text_arg(name, "name"), real_array<Points>(points, "points"), clock_hz,
                                 ext_divide, sync),
                std::nullopt };
        }),
            py::arg("name"), py::arg("points"), py::arg("clock_hz") = py::none(), py::arg("ext_divide") = py::none(),
            py::arg("sync") = py::none())
        .def_property_readonly("name", [](const PyImage& self) { return self.image.Name(); })
        .def_property_readonly("group", [](const PyImage& self) { return self.group; })
        .def_property_readonly("clock_hz", [](const PyImage& self) { return clock_or_none(self.image); })
        .def_property_readonly("ext_divide", [](const PyImage& self) { return divide_or_none(self.image); })
        .def_property_readonly("channels", [](const PyImage& self) { return self.image.Channels(); })
        .def_property_readonly(
            "points", [](const PyImage& self) { return read_only(image_points(self.image)); },
            "(n, channels, 3) float64 array, as the device stores the values")
        .def_property_readonly("sync", [](const PyImage& self) { return read_only(image_sync(self.image)); })
        .def("__len__", [](const PyImage& self) { return self.image.size(); })
        .def("__repr__", [](const PyImage& self) {
            return "<ardley.Image '" + self.image.Name() + "': " + std::to_string(self.image.size()) + " points, "
                + std::to_string(self.image.Channels()) + " channels>";
        });

    py::class_<PyProject>(m, "Project", "An image project: free images and named groups of images.")
        .def(py::init([](const std::vector<PyImage>& free,
                          const std::vector<std::pair<py::object, std::vector<PyImage>>>& groups) {
            PyProject project;
            for (const PyImage& image : free)
                project.free.push_back(image.image);
            // Only the image itself is taken over. The group that a PyImage remembers from another
            // project is ignored; the name paired with the list counts.
            for (const auto& [name, images] : groups) {
                std::vector<Feld::Image> members;
                for (const PyImage& image : images)
                    members.push_back(image.image);
                project.groups.emplace_back(text_arg(name, "group name"), std::move(members));
            }
            return project;
        }),
            py::arg("free") = std::vector<PyImage> {},
            py::arg("groups") = std::vector<std::pair<py::object, std::vector<PyImage>>> {})
        .def_static(
            "load", [](const py::object& path) { return load_project(path_text(path)); }, py::arg("path"))
        .def(
            "save", [](const PyProject& self, const py::object& path) { save_project(self, path_text(path)); },
            py::arg("path"))
        .def_property_readonly("images", &PyProject::images)
        .def("__repr__", [](const PyProject& self) {
            return "<ardley.Project: " + std::to_string(self.free.size()) + " free images, "
                + std::to_string(self.groups.size()) + " groups>";
        });

    py::class_<PyLut>(m, "Lut", "Compensation tables: one global table (channel 0) or one per channel.")
        .def(py::init(&make_lut), py::arg("tables"), py::arg("lower_mhz"), py::arg("upper_mhz"),
            py::arg("channels") = py::none(), py::arg("description") = "")
        .def_static(
            "load", [](const py::object& path) { return load_lut(path_text(path)); }, py::arg("path"))
        .def(
            "save", [](const PyLut& self, const py::object& path) { save_lut(self, path_text(path)); }, py::arg("path"))
        .def_readonly("is_global", &PyLut::global)
        .def_readonly("channels", &PyLut::channels)
        .def_readonly("lower_mhz", &PyLut::lower_mhz)
        .def_readonly("upper_mhz", &PyLut::upper_mhz)
        .def_readonly("points", &PyLut::points)
        .def_readonly("description", &PyLut::description)
        .def_property_readonly("tables",
            [](const PyLut& self) {
                // Each access builds a new dict with fresh arrays, so changing the dict does not
                // change the Lut. A script that needs the tables repeatedly should keep the
                // result.
                py::dict tables;
                for (const auto& [channel, table] : self.tables)
                    tables[py::int_(channel)] = read_only(table_points(table));
                return tables;
            })
        .def("__repr__", [](const PyLut& self) {
            // Tables for channels 1 and 2 with 5 points from 80 to 120 MHz read "<ardley.Lut
            // channels 1 2: 5 points, 80.0 to 120.0 MHz>".
            std::string tables = self.global ? "global" : "channels";
            if (!self.global)
                for (const auto& [channel, table] : self.tables)
                    tables += " " + std::to_string(channel);
            return "<ardley.Lut " + tables + ": " + std::to_string(self.points) + " points, " + num(self.lower_mhz)
                + " to " + num(self.upper_mhz) + " MHz>";
        });
}

} // namespace ardley_py

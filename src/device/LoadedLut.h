// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/Compensation.h>

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

/// A file that the library reads but the program cannot use as a LUT. Its text is the message the
/// operator is shown, as it stands. What the library itself refuses stays a Feld::Error.
class LutFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What a LUT file holds, read once: the Compensation tab shows it and downloads or stores its
/// tables, a script gets it as ardley.Lut. A plain value; the tables share their points.
struct LoadedLut {
    /// One table for every channel (key 0 of `tables`) rather than one per channel.
    bool global = false;
    /// The channel count the file reports; it need not be the number of tables.
    int channels = 0;
    double lower_mhz = 0.0;
    double upper_mhz = 0.0;
    /// Points per table, as the file states.
    std::size_t points = 0;
    std::string description;
    /// Key 0: the table of a global file. Otherwise each channel's non-empty table, channels 1 and up.
    std::map<int, Feld::CompensationTable> tables;
};

/// Reads the LUT file at `path` (a file name as the library takes it).
///
/// A per-channel file is asked for channels 1 up to the count it reports, and for 1 to 4 at least;
/// a channel whose retrieval raises, or gives an empty table, has none.
/// Raises LutFileError "Selected LUT file is not valid." for a file that is no LUT file and
/// "Per-channel LUT detected, but no channel tables could be retrieved." when no channel has a
/// table; any other failure is the library's, raised as it is (Feld::Error).
/// Any thread; blocks while the file is read.
LoadedLut read_lut_file(const std::string& path);

/// Why a device must not take `table`, in the words the LUT file's writer uses for the point
/// ("point 3: amplitude inf % is outside 0 to 100 %"); nothing when it may. A table needs points,
/// amplitudes of 0 to 100 %, phases of -360 to 360 degrees, and frequencies that rise within its
/// range. Checked before a table is built for a script, downloaded or stored, so that no client
/// puts into the device's memory a table its own file could not hold.
std::optional<std::string> lut_table_problem(const Feld::CompensationTable& table);
/// Why a LUT's frequency range is no range, in the writer's words; nothing when it is one.
std::optional<std::string> lut_range_problem(double lower_mhz, double upper_mhz);

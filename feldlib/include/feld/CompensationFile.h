// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Compensation.h"
#include "feld/Units.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

/// Compensation table files (.lut, see docs/formats.md): reading and writing.

namespace Feld {

/// The most points a table of a compensation table file holds (its `size`).
inline constexpr int kMaxCompensationFilePoints = 1'000'000;
/// The most bytes a compensation table file may take: room for 16 tables of
/// kMaxCompensationFilePoints points as WriteCompensationFile writes them.
inline constexpr std::uint64_t kMaxCompensationFileBytes = std::uint64_t(1) << 30;

/// Reads one compensation table file when made.
///
/// A file that is not a compensation table file at all gives an importer whose IsValid() is
/// false; every other call of such an importer raises Feld::Error. A compensation table file
/// that is malformed, or a file that cannot be read, raises Feld::Error from the constructor,
/// naming the file, the line and the fault.
class CompensationTableImporter {
public:
    explicit CompensationTableImporter(const std::string& filename);
    ~CompensationTableImporter();
    CompensationTableImporter(const CompensationTableImporter&);
    CompensationTableImporter& operator=(const CompensationTableImporter&);

    bool IsValid() const;
    /// True for a file with one table for every channel.
    bool IsGlobal() const;
    /// The channel count the file states (for a global file, the channels it was made for, or 0).
    int Channels() const;
    /// The table of a global file; raises Feld::Error for a per-channel file.
    CompensationTable RetrieveGlobalLUT() const;
    /// The table of one channel of a per-channel file. A channel the file holds no table for
    /// (within or beyond the stated count) gives an empty table; raises Feld::Error for a
    /// global file.
    CompensationTable RetrieveChannelLUT(RFChannel chan) const;
    /// Points per table.
    int Size() const;
    MHz LowerFrequency() const;
    MHz UpperFrequency() const;
    std::string Description() const;

    struct Data;

private:
    std::shared_ptr<const Data> _d;
    std::string _file;
};

/// What a compensation table file holds, for writing one.
struct CompensationFileContent {
    bool global = true;
    /// Channels the tables are for; required (1 to 16) for a per-channel file.
    int channels = 0;
    MHz lower { 0.0 };
    MHz upper { 0.0 };
    std::string description;
    /// The table of a global file.
    CompensationTable global_table;
    /// The tables of a per-channel file, by channel number (1 to channels); any may be missing.
    std::map<int, CompensationTable> channel_tables;
};

/// Writes a compensation table file. Every table must have the same number of points (at most
/// kMaxCompensationFilePoints), with rising frequencies within [lower, upper], and the description
/// must fit on one line of the file. The file is replaced only once it is complete.
/// Raises Feld::Error for content that breaks these rules or a failed write.
void WriteCompensationFile(const std::string& filename, const CompensationFileContent& content);

} // namespace Feld

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Events.h"
#include "feld/Types.h"
#include "feld/Units.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

/// Compensation tables: per frequency, the amplitude and phase corrections that the
/// device applies to the image path.

namespace Feld {

class FeldSystem;
namespace detail {
    class CompensationDownloadOp;
}

/// One point of a compensation table.
class CompensationPoint {
public:
    CompensationPoint() = default;
    CompensationPoint(Percent amplitude, Degrees phase)
        : _ampl(float(double(amplitude)))
        , _phase(float(double(phase)))
    {
    }
    Percent Amplitude() const { return Percent(_ampl); }
    Degrees Phase() const { return Degrees(_phase); }
    friend bool operator==(const CompensationPoint&, const CompensationPoint&) = default;

private:
    // single precision: the device's tables hold 24-bit mantissas
    float _ampl = 0.0f;
    float _phase = 0.0f;
};

/// A compensation table for one channel or for every channel (RFChannel::all): points at
/// given frequencies within LowerFrequency() to UpperFrequency(), or evenly spaced over that
/// range when no frequencies are given. An immutable value with shared storage: copies are
/// cheap and safe to read from several threads.
class CompensationTable {
public:
    /// An empty table for all channels.
    CompensationTable();
    /// `points` spaced evenly over [lower, upper]; raises Feld::Error when upper < lower.
    CompensationTable(
        std::vector<CompensationPoint> points, MHz lower, MHz upper, RFChannel channel = RFChannel(RFChannel::all));
    /// `points` at `frequencies` (one each, strictly increasing, within [lower, upper]); raises
    /// Feld::Error otherwise.
    CompensationTable(std::vector<CompensationPoint> points, std::vector<double> frequencies_mhz, MHz lower, MHz upper,
        RFChannel channel = RFChannel(RFChannel::all));

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    /// Raises Feld::Error for an index out of range.
    const CompensationPoint& operator[](std::size_t i) const { return at(i); }
    const CompensationPoint& at(std::size_t i) const;
    /// The frequency of point i; raises Feld::Error for an index out of range.
    MHz FrequencyAt(const unsigned int index) const;
    MHz LowerFrequency() const;
    MHz UpperFrequency() const;
    /// The channel the table is for, or RFChannel::all.
    RFChannel Channel() const;
    /// Bytes a download of this table sends over the link.
    std::uint64_t ByteSize() const;

    struct Data;

private:
    std::shared_ptr<const Data> _d;
    friend struct CompensationAccess;
};

/// Downloads a compensation table into the device's compensation memory (the slot of
/// the table's channel, or every channel's slot for a table for all channels), verifies
/// it, or stores it in the device's non-volatile memory.
///
/// Download and verification report their outcome only through events
/// (CompensationEvents, Events.h): subscribe first, then start. Destroying the object
/// during a transfer cancels the transfer.
class CompensationTableDownload {
public:
    /// Raises Feld::Error for an empty handle.
    CompensationTableDownload(std::shared_ptr<FeldSystem> system, const CompensationTable& table);
    ~CompensationTableDownload();
    CompensationTableDownload(const CompensationTableDownload&) = delete;
    CompensationTableDownload& operator=(const CompensationTableDownload&) = delete;

    /// Starts the transfer: DOWNLOAD_FINISHED or DOWNLOAD_ERROR follows. False while a step of
    /// this object is still running. Raises Feld::Error when not connected.
    bool StartDownload();
    /// Starts the read-back: VERIFY_SUCCESS or VERIFY_FAIL follows. False when nothing was
    /// downloaded by this object yet, or while a step is still running.
    bool StartVerify();
    /// Points that differed in the last verification; 0 when it passed or none ran, -1 when the
    /// read-back could not be done.
    int GetVerifyError() const;

    /// Stores the table in non-volatile memory under `FileName`, replacing an entry of that name.
    /// Blocks for the link's time. Raises Feld::Error when not connected, when the name is not
    /// 1 to 32 characters of A-Z a-z 0-9 _ - ., or when the memory is full.
    FileSystemIndex Store(FileDefault _def, const std::string& FileName);

    void CompensationTableDownloadEventSubscribe(const int message, IEventHandler* handler);
    /// See Events.h for the guarantee on return.
    void CompensationTableDownloadEventUnsubscribe(const int message, IEventHandler* handler);

private:
    std::shared_ptr<detail::CompensationDownloadOp> _op;
};

} // namespace Feld

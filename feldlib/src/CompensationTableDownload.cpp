// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/Compensation.h"

#include "Gate.h"
#include "SimulatedDevice.h"
#include "TransferOperation.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <algorithm>
#include <set>

namespace Feld {
namespace detail {

    // Downloads a compensation table into a simulated device's slots, verifies it there and stores
    // it under a name. The public CompensationTableDownload passes its calls through the Gate,
    // which may yield a fault rule, and then hands them to this operation. The overrides here
    // supply what is particular to compensation tables: when to refuse a download, what to write
    // on completion, and how to compare. Download and verify are linked by _slots, so a verify
    // looks only at the slots this object's last download wrote.
    class CompensationDownloadOp final : public TransferOperation {
    public:
        CompensationDownloadOp(std::shared_ptr<FeldSystem> sys, const CompensationTable& t, void* sender)
            : TransferOperation(std::move(sys), sender)
            , table(CompensationAccess::data(t))
        {
        }

        FileSystemIndex Store(FileDefault def, const std::string& name)
        {
            return dev->Store(table, TransferBytes(), def, name);
        }

        // The same block as the caller's table, not a copy. The slots get this pointer too, so
        // comparing pointers tells whether a slot still holds this download.
        const std::shared_ptr<const CompensationTable::Data> table;

    private:
        std::uint64_t TransferBytes() const override { return CompensationTableBytes(table->points.size()); }
        bool HasDownloadLocked() const override { return !_slots.empty(); }

        std::optional<Sim::EventSpec> BeginDownloadLocked() override
        {
            // Channel numbers start at 1, so on a device with 2 channels a table for channel 3 is
            // rejected. A table for all channels passes whatever the count.
            if (table->channel != RFChannel::all && table->channel > dev->props.channel_count)
                return Event::Int(CompensationEvents::DOWNLOAD_ERROR, DownloadError::REJECTED);
            return std::nullopt;
        }

        Sim::EventSpec AbortedLocked(Step step, double, const char*) override
        {
            // An aborted verify reports the fraction 1.0, as if every point were wrong.
            if (step == Step::VERIFYING)
                return Event::Double(CompensationEvents::VERIFY_FAIL, 1.0);
            return Event::Int(CompensationEvents::DOWNLOAD_ERROR, DownloadError::LINK_LOST);
        }

        void CompleteDownloadLocked() override
        {
            // Cleared first, or a repeated download would list its slots twice.
            _slots.clear();
            // Slots count from 0 and channels from 1: a table for channel 2 goes to slot 1 alone,
            // one for all channels to every slot.
            for (std::size_t i = 0; i < dev->comp_slots.size(); ++i)
                if (table->channel == RFChannel::all || int(i) + 1 == table->channel) {
                    dev->comp_slots[i].table = table;
                    // Sampled anew for each slot, so copies of one table can differ in their
                    // flipped bits. The size is in bits: 100 points are 816 bytes or 6528 bits.
                    dev->comp_slots[i].flipped_bits = dev->SampleFlipsLocked(TransferBytes() * 8);
                    _slots.push_back(i);
                }
            EndStepLocked({ Event::None(CompensationEvents::DOWNLOAD_FINISHED) });
        }

        /// The point a byte belongs to; the header counts as point 0.
        static std::size_t _point_of(std::uint64_t byte)
        {
            // Bytes 16 to 23 are point 0 and byte 24 begins point 1. Header bytes are handled
            // apart because the unsigned subtraction would wrap for them.
            return byte < kTableHeaderBytes ? 0 : std::size_t((byte - kTableHeaderBytes) / kTablePointBytes);
        }

        void CompleteVerifyLocked() override
        {
            // A set, so a point that is wrong in several bytes or several slots counts once.
            std::set<std::size_t> bad;
            const std::size_t n = table->points.size();
            for (std::size_t i : _slots) {
                const CompSlot& s = dev->comp_slots.at(i);
                if (s.table != table) {
                    // overwritten since: compare the points themselves
                    const std::size_t m = s.table ? s.table->points.size() : 0;
                    // Runs to the longer of the two tables, so points that only one of them has
                    // count as wrong: 5 points here against 3 in the slot make points 3 and 4 bad.
                    // An emptied slot makes all of them bad.
                    for (std::size_t k = 0; k < std::max(n, m); ++k)
                        if (k >= n || k >= m || !(s.table->points[k] == table->points[k]))
                            bad.insert(k);
                    continue;
                }
                for (std::uint64_t byte : BytesReadBackWrongLocked(s.flipped_bits))
                    bad.insert(_point_of(byte));
            }
            if (bad.empty()) {
                EndVerifyLocked(0, Event::None(CompensationEvents::VERIFY_SUCCESS));
            } else {
                // A longer table in the slot can give more bad points than this one has, such as 8
                // against 4, hence the cap at 1.0. An empty table can still fail through its
                // header, and then the division by zero is avoided.
                const double frac = n ? std::min(1.0, double(bad.size()) / double(n)) : 1.0;
                EndVerifyLocked(Saturated(bad.size()), Event::Double(CompensationEvents::VERIFY_FAIL, frac));
            }
        }

        // guarded by the device's state mutex
        std::vector<std::size_t> _slots; ///< slot indices this object's last download wrote
    };

} // namespace detail

namespace {
    std::string chan_label(int channel) { return channel == RFChannel::all ? "ALL" : "CH" + std::to_string(channel); }
    std::string obj(const detail::CompensationDownloadOp& op)
    {
        return "CompensationTableDownload(" + chan_label(op.table->channel) + ")";
    }
    detail::CallInfo info(
        const detail::CompensationDownloadOp& op, const char* what, std::optional<std::string> name = std::nullopt)
    {
        return { what, op.device()->port(), std::move(name), op.table->channel };
    }
} // namespace

CompensationTableDownload::CompensationTableDownload(std::shared_ptr<FeldSystem> system, const CompensationTable& table)
{
    if (!system)
        throw Error("CompensationTableDownload: no system (the system handle is empty)");
    const int channel = int(table.Channel());
    detail::Gate({ "CompensationTableDownload", system->ConnPort(), std::nullopt, channel },
        "CompensationTableDownload(" + chan_label(channel) + ", " + std::to_string(table.size()) + " points)");
    // The system handle is moved away here, so the gate above has to read its port first.
    _op = std::make_shared<detail::CompensationDownloadOp>(std::move(system), table, this);
}

// The operation is shared and may outlive this object, so it is cancelled rather than just
// released.
CompensationTableDownload::~CompensationTableDownload() { _op->Cancel(); }

bool CompensationTableDownload::StartDownload()
{
    auto rule
        = detail::Gate(info(*_op, "CompensationTableDownload.StartDownload"), obj(*_op) + ".StartDownload()", true);
    // Such a rule ends the call before the operation is touched. Otherwise the rule goes on to
    // Start along with the step.
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->Start(detail::TransferOperation::Step::DOWNLOADING, rule);
}

bool CompensationTableDownload::StartVerify()
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownload.StartVerify"), obj(*_op) + ".StartVerify()", true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->Start(detail::TransferOperation::Step::VERIFYING, rule);
}

int CompensationTableDownload::GetVerifyError() const
{
    detail::Gate(info(*_op, "CompensationTableDownload.GetVerifyError"), obj(*_op) + ".GetVerifyError()");
    return _op->VerifyError();
}

FileSystemIndex CompensationTableDownload::Store(FileDefault _def, const std::string& FileName)
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownload.Store", FileName),
        obj(*_op) + ".Store(" + ToString(_def) + ", " + detail::Quote(FileName) + ")");
    // The caller sees -1 as the index, and nothing reaches the device.
    if (detail::ReturnsFalse(rule))
        return -1;
    return _op->Store(_def, FileName);
}

void CompensationTableDownload::CompensationTableDownloadEventSubscribe(const int message, IEventHandler* handler)
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownloadEventSubscribe"),
        obj(*_op) + ".CompensationTableDownloadEventSubscribe(" + detail::CompensationEventName(message) + ")");
    if (detail::ReturnsFalse(rule))
        return;
    _op->Subscribe(message, handler);
}

void CompensationTableDownload::CompensationTableDownloadEventUnsubscribe(const int message, IEventHandler* handler)
{
    // The gate is handed over as a callback, so Unsubscribe decides whether and when it runs. It
    // captures by reference and must not be kept beyond this call.
    _op->Unsubscribe(message, handler, [&] {
        detail::Gate(info(*_op, "CompensationTableDownloadEventUnsubscribe"),
            obj(*_op) + ".CompensationTableDownloadEventUnsubscribe(" + detail::CompensationEventName(message) + ")");
    });
}

} // namespace Feld

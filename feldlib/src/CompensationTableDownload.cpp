#include "feld/Compensation.h"

#include "SimulatedDevice.h"
#include "Gate.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <algorithm>
#include <set>

namespace Feld {
namespace detail {

    class CompensationDownloadOp : public Operation, public std::enable_shared_from_this<CompensationDownloadOp> {
    public:
        CompensationDownloadOp(std::shared_ptr<FeldSystem> sys, const CompensationTable& t, void* sender)
            : Operation(sys->device(), sender)
            , system(std::move(sys))
            , table(CompensationAccess::data(t))
            , byte_size(t.ByteSize())
        {
        }

        bool StartDownload(const std::optional<Sim::FaultRule>& rule)
        {
            auto lock = dev->LockState();
            dev->RequireConnectedLocked("StartDownload");
            if (step != Step::IDLE)
                return false;
            SimulatedDevice::Clock::duration extra;
            if (StepFaultLocked(rule, extra))
                return true;
            const auto now = SimulatedDevice::Clock::now() + extra;
            step = Step::DOWNLOADING;
            step_started = now;
            dev->in_flight.insert(this);
            if (table->channel != RFChannel::all && table->channel > dev->props.channel_count) {
                step_due = now + dev->props.latency;
                _schedule(step_due, [](CompensationDownloadOp& op) {
                    op._finish_step();
                    op.PostEvent(Event::Int(CompensationEvents::DOWNLOAD_ERROR, DownloadError::REJECTED));
                });
                return true;
            }
            step_due = now + dev->TransferTimeLocked(byte_size);
            _schedule(step_due, [](CompensationDownloadOp& op) { op._complete_download(); });
            return true;
        }

        bool StartVerify(const std::optional<Sim::FaultRule>& rule)
        {
            auto lock = dev->LockState();
            dev->RequireConnectedLocked("StartVerify");
            if (step != Step::IDLE || slots.empty())
                return false;
            SimulatedDevice::Clock::duration extra;
            if (StepFaultLocked(rule, extra))
                return true;
            const auto now = SimulatedDevice::Clock::now() + extra;
            step = Step::VERIFYING;
            step_started = now;
            step_due = now + dev->TransferTimeLocked(byte_size);
            dev->in_flight.insert(this);
            _schedule(step_due, [](CompensationDownloadOp& op) { op._complete_verify(); });
            return true;
        }

        void AbortLocked(const char*) override
        {
            if (step == Step::IDLE)
                return;
            const Step was = step;
            _finish_step();
            if (was == Step::DOWNLOADING) {
                PostEvent(Event::Int(CompensationEvents::DOWNLOAD_ERROR, DownloadError::LINK_LOST));
            } else {
                verify_error = -1;
                PostEvent(Event::Double(CompensationEvents::VERIFY_FAIL, 1.0));
            }
        }

        void Cancel()
        {
            {
                const auto lock = dev->LockState();
                dev->in_flight.erase(this);
                _finish_step();
            }
            hub->Close();
        }

        std::shared_ptr<FeldSystem> system;
        std::shared_ptr<const CompensationTable::Data> table;
        std::uint64_t byte_size;
        // guarded by the device's state mutex
        std::vector<std::size_t> slots; ///< slot indices this object's last download wrote
        int verify_error = 0;

    private:
        template <class F>
        void _schedule(SimulatedDevice::Clock::time_point at, F f)
        {
            const auto t = token;
            task = dev->timeline().PostAt(at, [w = weak_from_this(), t, f = std::move(f)] {
                auto op = w.lock();
                if (!op)
                    return;
                const auto lock = op->dev->LockState();
                if (op->token != t || op->step == Step::IDLE)
                    return;
                f(*op);
            });
        }

        void _finish_step()
        {
            if (task)
                dev->timeline().Cancel(task);
            task = 0;
            ++token;
            step = Step::IDLE;
            dev->in_flight.erase(this);
        }

        void _complete_download()
        {
            slots.clear();
            for (std::size_t i = 0; i < dev->comp_slots.size(); ++i)
                if (table->channel == RFChannel::all || int(i) + 1 == table->channel) {
                    dev->comp_slots[i].table = table;
                    dev->comp_slots[i].flipped_bits = dev->SampleFlipsLocked(byte_size * 8);
                    slots.push_back(i);
                }
            _finish_step();
            PostEvent(Event::None(CompensationEvents::DOWNLOAD_FINISHED));
        }

        /// The point a flipped bit falls in; the header counts as point 0.
        std::size_t _point_of(std::uint64_t bit) const
        {
            const std::uint64_t byte = bit / 8;
            return byte < kTableHeaderBytes ? 0 : std::size_t((byte - kTableHeaderBytes) / kTablePointBytes);
        }

        void _complete_verify()
        {
            std::set<std::size_t> bad;
            const std::size_t n = table->points.size();
            for (std::size_t i : slots) {
                const CompSlot& s = dev->comp_slots.at(i);
                if (s.table != table) {
                    // overwritten since: compare the points themselves
                    const std::size_t m = s.table ? s.table->points.size() : 0;
                    for (std::size_t k = 0; k < std::max(n, m); ++k)
                        if (k >= n || k >= m || !(s.table->points[k] == table->points[k]))
                            bad.insert(k);
                    continue;
                }
                std::vector<std::uint64_t> flips = s.flipped_bits;
                const auto back = dev->SampleFlipsLocked(byte_size * 8);
                flips.insert(flips.end(), back.begin(), back.end());
                std::sort(flips.begin(), flips.end());
                for (std::size_t a = 0; a < flips.size();) {
                    std::size_t b = a;
                    while (b < flips.size() && flips[b] == flips[a])
                        ++b;
                    if ((b - a) % 2 == 1)
                        bad.insert(_point_of(flips[a]));
                    a = b;
                }
            }
            _finish_step();
            if (bad.empty()) {
                verify_error = 0;
                PostEvent(Event::None(CompensationEvents::VERIFY_SUCCESS));
            } else {
                verify_error = int(std::min<std::size_t>(bad.size(), 0x7fffffff));
                const double frac = n ? std::min(1.0, double(bad.size()) / double(n)) : 1.0;
                PostEvent(Event::Double(CompensationEvents::VERIFY_FAIL, frac));
            }
        }
    };

} // namespace detail

namespace {
    std::string chan_label(int channel) { return channel == RFChannel::all ? "ALL" : "CH" + std::to_string(channel); }
    std::string obj(const detail::CompensationDownloadOp& op)
    {
        return "CompensationTableDownload(" + chan_label(op.table->channel) + ")";
    }
    detail::CallInfo info(const detail::CompensationDownloadOp& op, const char* what,
        std::optional<std::string> name = std::nullopt)
    {
        return { what, op.dev->port(), std::move(name), op.table->channel };
    }
} // namespace

CompensationTableDownload::CompensationTableDownload(std::shared_ptr<FeldSystem> system, const CompensationTable& table)
{
    if (!system)
        throw Error("CompensationTableDownload: no system (the system handle is empty)");
    const int channel = int(table.Channel());
    detail::Gate({ "CompensationTableDownload", system->ConnPort(), std::nullopt, channel },
        "CompensationTableDownload(" + chan_label(channel) + ", " + std::to_string(table.size()) + " points)");
    _op = std::make_shared<detail::CompensationDownloadOp>(std::move(system), table, this);
}

CompensationTableDownload::~CompensationTableDownload() { _op->Cancel(); }

bool CompensationTableDownload::StartDownload()
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownload.StartDownload"), obj(*_op) + ".StartDownload()", true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->StartDownload(rule);
}

bool CompensationTableDownload::StartVerify()
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownload.StartVerify"), obj(*_op) + ".StartVerify()", true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->StartVerify(rule);
}

int CompensationTableDownload::GetVerifyError() const
{
    detail::Gate(info(*_op, "CompensationTableDownload.GetVerifyError"), obj(*_op) + ".GetVerifyError()");
    const auto lock = _op->dev->LockState();
    return _op->verify_error;
}

FileSystemIndex CompensationTableDownload::Store(FileDefault _def, const std::string& FileName)
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownload.Store", FileName),
        obj(*_op) + ".Store(" + ToString(_def) + ", " + detail::Quote(FileName) + ")");
    if (detail::ReturnsFalse(rule))
        return -1;
    return _op->dev->Store(_op->table, _op->byte_size, _def, FileName);
}

void CompensationTableDownload::CompensationTableDownloadEventSubscribe(const int message, IEventHandler* handler)
{
    auto rule = detail::Gate(info(*_op, "CompensationTableDownloadEventSubscribe"),
        obj(*_op) + ".CompensationTableDownloadEventSubscribe(" + detail::CompensationEventName(message) + ")");
    if (detail::ReturnsFalse(rule))
        return;
    _op->hub->Subscribe(message, handler);
}

void CompensationTableDownload::CompensationTableDownloadEventUnsubscribe(const int message, IEventHandler* handler)
{
    // Removed before any fault is raised (see ImageDownload).
    _op->hub->Unsubscribe(message, handler);
    detail::Gate(info(*_op, "CompensationTableDownloadEventUnsubscribe"),
        obj(*_op) + ".CompensationTableDownloadEventUnsubscribe(" + detail::CompensationEventName(message) + ")");
}

} // namespace Feld

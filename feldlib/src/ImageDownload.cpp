#include "feld/ImageDownload.h"

#include "SimulatedDevice.h"
#include "Gate.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <algorithm>
#include <climits>

namespace Feld {
namespace detail {

    namespace {
        int saturate(std::uint64_t v) { return v > std::uint64_t(INT_MAX) ? INT_MAX : int(v); }

        /// Byte offsets whose bits differ after applying `flips` (bit positions; a bit flipped
        /// twice is back as it was), in ascending order.
        std::vector<std::uint64_t> bad_bytes(std::vector<std::uint64_t> flips)
        {
            std::sort(flips.begin(), flips.end());
            std::vector<std::uint64_t> bytes;
            for (std::size_t i = 0; i < flips.size();) {
                std::size_t j = i;
                while (j < flips.size() && flips[j] == flips[i])
                    ++j;
                if ((j - i) % 2 == 1) {
                    const std::uint64_t b = flips[i] / 8;
                    if (bytes.empty() || bytes.back() != b)
                        bytes.push_back(b);
                }
                i = j;
            }
            return bytes;
        }
    } // namespace

    class ImageDownloadOp : public Operation, public std::enable_shared_from_this<ImageDownloadOp> {
    public:
        ImageDownloadOp(std::shared_ptr<FeldSystem> sys, const Image& img, void* sender)
            : Operation(sys->device(), sender)
            , system(std::move(sys))
            , data(ImageAccess::data(img))
        {
        }

        std::uint64_t bytes() const { return ImageBytes(*data); }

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
            const std::uint64_t need = bytes();
            const std::uint64_t free = dev->props.image_memory_bytes
                - std::min(dev->props.image_memory_bytes, dev->image_memory_used + dev->image_memory_reserved);
            step = Step::DOWNLOADING;
            step_started = now;
            dev->in_flight.insert(this);
            if (need > free) {
                // the device refuses the allocation after one round trip
                step_due = now + dev->props.latency;
                _schedule(step_due, [need, free](ImageDownloadOp& op) {
                    op._finish_step();
                    op.PostEvent(Event::IntInt(DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL, saturate(need), saturate(free)));
                });
                return true;
            }
            reserved = need;
            dev->image_memory_reserved += need;
            step_due = now + dev->TransferTimeLocked(need);
            _schedule(step_due, [](ImageDownloadOp& op) { op._complete_download(); });
            return true;
        }

        bool StartVerify(const std::optional<Sim::FaultRule>& rule)
        {
            auto lock = dev->LockState();
            dev->RequireConnectedLocked("StartVerify");
            if (step != Step::IDLE || handle < 0)
                return false;
            SimulatedDevice::Clock::duration extra;
            if (StepFaultLocked(rule, extra))
                return true;
            const auto now = SimulatedDevice::Clock::now() + extra;
            step = Step::VERIFYING;
            step_started = now;
            step_due = now + dev->TransferTimeLocked(bytes());
            dev->in_flight.insert(this);
            _schedule(step_due, [](ImageDownloadOp& op) { op._complete_verify(); });
            return true;
        }

        void AbortLocked(const char* reason) override
        {
            if (step == Step::IDLE)
                return;
            const Step was = step;
            const auto now = SimulatedDevice::Clock::now();
            const double total = std::chrono::duration<double>(step_due - step_started).count();
            const double done = std::chrono::duration<double>(now - step_started).count();
            const double frac = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
            _finish_step();
            if (was == Step::DOWNLOADING) {
                const std::string r(reason);
                PostEvent(Event::IntBytes(DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT, saturate(std::uint64_t(frac * double(bytes()))), ByteVector(r.begin(), r.end())));
            } else {
                verify_error = -1;
                PostEvent(Event::IntInt(DownloadEvents::VERIFY_FAIL, -1, -1));
            }
        }

        /// The host object goes: the transfer stops and nothing more is delivered.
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
        std::shared_ptr<const Image::Data> data;
        // guarded by the device's state mutex
        std::uint64_t reserved = 0;
        int handle = -1; ///< table handle of this object's last completed download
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

        /// Ends the current step (with the device state locked): stops its timeline task and frees a reservation.
        void _finish_step()
        {
            if (task)
                dev->timeline().Cancel(task);
            task = 0;
            ++token;
            step = Step::IDLE;
            dev->in_flight.erase(this);
            dev->image_memory_reserved -= reserved;
            reserved = 0;
        }

        void _complete_download()
        {
            const std::uint64_t need = reserved;
            dev->image_memory_reserved -= need;
            reserved = 0;
            dev->image_memory_used += need;
            StoredImage s;
            s.sent = data;
            s.flipped_bits = dev->SampleFlipsLocked(need * 8);
            const int h = dev->next_handle++;
            s.entry = ImageTableEntry(h, data->name, dev->next_address, std::uint32_t(ImagePoints(*data)),
                need, data->channels, data->uuid);
            dev->next_address += std::uint32_t(need);
            dev->image_table.push_back(std::move(s));
            handle = h;
            _finish_step();
            PostEvent(Event::Int(DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE, h));
            PostEvent(Event::Int(DownloadEvents::DOWNLOAD_FINISHED, h));
        }

        void _complete_verify()
        {
            auto it = std::find_if(dev->image_table.begin(), dev->image_table.end(),
                [&](const StoredImage& s) { return s.entry.Handle() == handle; });
            if (it == dev->image_table.end()) {
                _finish_step();
                verify_error = -1;
                PostEvent(Event::IntInt(DownloadEvents::VERIFY_FAIL, -1, -1));
                return;
            }
            // What comes back: what arrived, plus what the link flips on the way back.
            std::vector<std::uint64_t> flips = it->flipped_bits;
            const auto back = dev->SampleFlipsLocked(bytes() * 8);
            flips.insert(flips.end(), back.begin(), back.end());
            std::vector<std::uint64_t> bad = bad_bytes(std::move(flips));
            if (!it->sent) {
                for (std::uint64_t i = 0; i < bytes(); ++i)
                    bad.push_back(i);
            } else if (it->sent != data) {
                // a different image under the same handle: compare the bytes themselves
                const auto* a = reinterpret_cast<const std::uint8_t*>(it->sent->words.data());
                const auto* b = reinterpret_cast<const std::uint8_t*>(data->words.data());
                const std::uint64_t na = ImageBytes(*it->sent), nb = bytes();
                for (std::uint64_t i = 0; i < std::max(na, nb); ++i)
                    if (i >= na || i >= nb || a[i] != b[i])
                        bad.push_back(i);
                std::sort(bad.begin(), bad.end());
                bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
            }
            _finish_step();
            if (bad.empty()) {
                verify_error = 0;
                PostEvent(Event::None(DownloadEvents::VERIFY_SUCCESS));
            } else {
                verify_error = saturate(bad.size());
                PostEvent(Event::IntInt(DownloadEvents::VERIFY_FAIL, saturate(bad.front()), saturate(bad.size())));
            }
        }
    };

} // namespace detail

namespace {
    std::string obj(const detail::ImageDownloadOp& op) { return "ImageDownload(" + detail::Quote(op.data->name) + ")"; }
    detail::CallInfo info(const detail::ImageDownloadOp& op, const char* what)
    {
        return { what, op.dev->port(), op.data->name, std::nullopt };
    }
} // namespace

ImageDownload::ImageDownload(std::shared_ptr<FeldSystem> system, const Image& image)
{
    if (!system)
        throw Error("ImageDownload: no system (the system handle is empty)");
    const std::string name = ImageAccess::data(image)->name;
    detail::Gate({ "ImageDownload", system->ConnPort(), name, std::nullopt }, "ImageDownload(" + detail::Quote(name) + ")");
    _op = std::make_shared<detail::ImageDownloadOp>(std::move(system), image, this);
}

ImageDownload::~ImageDownload() { _op->Cancel(); }

bool ImageDownload::StartDownload()
{
    auto rule = detail::Gate(info(*_op, "ImageDownload.StartDownload"), obj(*_op) + ".StartDownload()", true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->StartDownload(rule);
}

bool ImageDownload::StartVerify()
{
    auto rule = detail::Gate(info(*_op, "ImageDownload.StartVerify"), obj(*_op) + ".StartVerify()", true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->StartVerify(rule);
}

int ImageDownload::GetVerifyError() const
{
    detail::Gate(info(*_op, "ImageDownload.GetVerifyError"), obj(*_op) + ".GetVerifyError()");
    const auto lock = _op->dev->LockState();
    return _op->verify_error;
}

void ImageDownload::ImageDownloadEventSubscribe(const int message, IEventHandler* handler)
{
    auto rule = detail::Gate(info(*_op, "ImageDownloadEventSubscribe"),
        obj(*_op) + ".ImageDownloadEventSubscribe(" + detail::DownloadEventName(message) + ")");
    if (detail::ReturnsFalse(rule))
        return;
    _op->hub->Subscribe(message, handler);
}

void ImageDownload::ImageDownloadEventUnsubscribe(const int message, IEventHandler* handler)
{
    // Removed before any fault is raised: a caller that gives up on a failed unsubscribe must
    // never be left with the library holding its handler.
    _op->hub->Unsubscribe(message, handler);
    detail::Gate(info(*_op, "ImageDownloadEventUnsubscribe"),
        obj(*_op) + ".ImageDownloadEventUnsubscribe(" + detail::DownloadEventName(message) + ")");
}

} // namespace Feld

// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/ImageDownload.h"

#include "Gate.h"
#include "SimulatedDevice.h"
#include "TransferOperation.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <algorithm>
#include <string_view>

namespace Feld {
namespace detail {

    // Downloads one image into the simulated device's memory and later checks what was stored. The
    // public ImageDownload object passes its calls through the gate, where a rule may throw or
    // make a start return false, and hands the rest to a shared ImageDownloadOp. The op reserves
    // image memory when a download begins, turns the reservation into used memory and a table
    // entry when it completes, and remembers the new handle, by which a verify finds the stored
    // image again. Outcomes are reported as events.
    class ImageDownloadOp final : public TransferOperation {
    public:
        ImageDownloadOp(std::shared_ptr<FeldSystem> sys, const Image& img, void* sender, std::string obj)
            : TransferOperation(std::move(sys), sender)
            , data(ImageAccess::data(img))
            , journal_obj(std::move(obj))
        {
        }

        // Shares the storage the image had at construction. Editing the caller's Image afterwards
        // clones it first, so the data sent here does not change.
        const std::shared_ptr<const Image::Data> data;
        /// The object as the journal names it; made once, as every call's journal text starts with it.
        const std::string journal_obj;

    private:
        std::uint64_t TransferBytes() const override { return ImageBytes(*data); }
        bool HasDownloadLocked() const override { return _handle >= 0; }

        // Returns a failure event if the image does not fit, or nothing once the space is
        // reserved. Reservations of other downloads count as taken, so two cannot claim the same
        // bytes: of 1000 bytes with 300 used and 500 reserved, 200 are free, and an image of 201
        // is refused.
        std::optional<Sim::EventSpec> BeginDownloadLocked() override
        {
            const std::uint64_t need = TransferBytes();
            // The min keeps the unsigned subtraction from wrapping if used plus reserved ever
            // exceeds the total; free is then 0.
            const std::uint64_t free = dev->props.image_memory_bytes
                - std::min(dev->props.image_memory_bytes, dev->image_memory_used + dev->image_memory_reserved);
            if (need > free)
                return Event::IntInt(DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL, Saturated(need), Saturated(free));
            _reserved = need;
            dev->image_memory_reserved += need;
            return std::nullopt;
        }

        void ReleaseStepLocked() override
        {
            dev->image_memory_reserved -= _reserved;
            // Zeroed so that a repeated release subtracts nothing.
            _reserved = 0;
        }

        // An aborted verify has no byte position to report and sends -1, -1. An aborted download
        // sends the bytes done so far, 250 for a fraction of 0.25 of 1000 bytes, with the reason
        // text as bytes.
        Sim::EventSpec AbortedLocked(Step step, double fraction_done, const char* reason) override
        {
            if (step == Step::VERIFYING)
                return Event::IntInt(DownloadEvents::VERIFY_FAIL, -1, -1);
            const std::string r(reason);
            return Event::IntBytes(DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT,
                Saturated(std::uint64_t(fraction_done * double(TransferBytes()))), ByteVector(r.begin(), r.end()));
        }

        void CompleteDownloadLocked() override
        {
            const std::uint64_t need = _reserved;
            dev->image_memory_reserved -= need;
            _reserved = 0;
            dev->image_memory_used += need;
            StoredImage s;
            s.sent = data;
            // Flips are drawn over bits, hence the byte count times 8.
            s.flipped_bits = dev->SampleFlipsLocked(need * 8);
            const int h = dev->next_handle++;
            s.entry = ImageTableEntry(
                h, data->name, dev->next_address, std::uint32_t(ImagePoints(*data)), need, data->channels, data->uuid);
            // The next image starts right after this one: 100 points of 4 channels take 100 * 9 *
            // 4 = 3600 bytes.
            dev->next_address += std::uint32_t(need);
            dev->image_table.push_back(std::move(s));
            // Set before the step ends, so HasDownloadLocked() is already true by then.
            _handle = h;
            EndStepLocked({ Event::Int(DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE, h),
                Event::Int(DownloadEvents::DOWNLOAD_FINISHED, h) });
        }

        // Gathers the offsets of wrong bytes. EndVerifyLocked gets 0 for a match, the number of
        // wrong bytes for a mismatch, or -1 when the handle is no longer in the table.
        void CompleteVerifyLocked() override
        {
            auto it = std::find_if(dev->image_table.begin(), dev->image_table.end(),
                [&](const StoredImage& s) { return s.entry.Handle() == _handle; });
            if (it == dev->image_table.end()) {
                EndVerifyLocked(-1, Event::IntInt(DownloadEvents::VERIFY_FAIL, -1, -1));
                return;
            }
            std::vector<std::uint64_t> bad = BytesReadBackWrongLocked(it->flipped_bits);
            const std::uint64_t n = TransferBytes();
            if (!it->sent) {
                for (std::uint64_t i = 0; i < n; ++i)
                    bad.push_back(i);
            } else if (it->sent != data) {
                // a different image under the same handle: compare the bytes themselves
                const auto* a = reinterpret_cast<const std::uint8_t*>(it->sent->words.data());
                const auto* b = reinterpret_cast<const std::uint8_t*>(data->words.data());
                const std::uint64_t na = ImageBytes(*it->sent);
                // Runs to the longer of the two lengths, and the length tests come before the
                // indexing. With 3600 bytes against 3564, offsets 3564 to 3599 all count as wrong.
                for (std::uint64_t i = 0; i < std::max(na, n); ++i)
                    if (i >= na || i >= n || a[i] != b[i])
                        bad.push_back(i);
                // Flipped bits may have listed some of these offsets already. After sorting and
                // dropping repeats, front() is the lowest wrong offset and size() counts each byte
                // once.
                std::sort(bad.begin(), bad.end());
                bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
            }
            if (bad.empty())
                EndVerifyLocked(0, Event::None(DownloadEvents::VERIFY_SUCCESS));
            else
                EndVerifyLocked(Saturated(bad.size()),
                    Event::IntInt(DownloadEvents::VERIFY_FAIL, Saturated(bad.front()), Saturated(bad.size())));
        }

        // guarded by the device's state mutex
        std::uint64_t _reserved = 0; ///< image memory the download under way holds
        int _handle = -1; ///< table handle of this object's last completed download
    };

} // namespace detail

namespace {
    /// `<object>.<call>(<arg>)` in one allocation.
    std::string call_text(const detail::ImageDownloadOp& op, std::string_view call, std::string_view arg = {})
    {
        std::string text;
        // The 3 covers the dot and the two parentheses.
        text.reserve(op.journal_obj.size() + call.size() + arg.size() + 3);
        text += op.journal_obj;
        text += '.';
        text += call;
        text += '(';
        text += arg;
        text += ')';
        return text;
    }
    detail::CallInfo info(const detail::ImageDownloadOp& op, const char* what)
    {
        return { what, op.device()->port(), op.data->name, std::nullopt };
    }
} // namespace

ImageDownload::ImageDownload(std::shared_ptr<FeldSystem> system, const Image& image)
{
    if (!system)
        throw Error("ImageDownload: no system (the system handle is empty)");
    const auto data = ImageAccess::data(image);
    std::string text = "ImageDownload(" + detail::Quote(data->name) + ")";
    detail::Gate({ "ImageDownload", system->ConnPort(), data->name, std::nullopt }, text);
    // Built only after the gate, so a RAISE rule leaves no op behind. The journal text moves in as
    // the prefix for the texts of later calls.
    _op = std::make_shared<detail::ImageDownloadOp>(std::move(system), image, this, std::move(text));
}

// Others may still share the op, which was given this object's address as its sender, so it is
// cancelled explicitly instead of just being released.
ImageDownload::~ImageDownload() { _op->Cancel(); }

bool ImageDownload::StartDownload()
{
    // The final true marks a call that starts a step: a DELAY rule is not slept off here but
    // travels on to Start().
    auto rule = detail::Gate(info(*_op, "ImageDownload.StartDownload"), call_text(*_op, "StartDownload"), true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->Start(detail::TransferOperation::Step::DOWNLOADING, rule);
}

bool ImageDownload::StartVerify()
{
    auto rule = detail::Gate(info(*_op, "ImageDownload.StartVerify"), call_text(*_op, "StartVerify"), true);
    if (detail::ReturnsFalse(rule))
        return false;
    return _op->Start(detail::TransferOperation::Step::VERIFYING, rule);
}

int ImageDownload::GetVerifyError() const
{
    detail::Gate(info(*_op, "ImageDownload.GetVerifyError"), call_text(*_op, "GetVerifyError"));
    return _op->VerifyError();
}

// A void call cannot return false, so a RETURN_FALSE rule shows only in that the handler is not
// subscribed.
void ImageDownload::ImageDownloadEventSubscribe(const int message, IEventHandler* handler)
{
    auto rule = detail::Gate(info(*_op, "ImageDownloadEventSubscribe"),
        call_text(*_op, "ImageDownloadEventSubscribe", detail::DownloadEventName(message)));
    if (detail::ReturnsFalse(rule))
        return;
    _op->Subscribe(message, handler);
}

void ImageDownload::ImageDownloadEventUnsubscribe(const int message, IEventHandler* handler)
{
    // The gate runs as a callback from inside Unsubscribe. It captures locals by reference, so it
    // must not be kept beyond this call, and the rule it gets back is dropped, which leaves
    // RETURN_FALSE without effect.
    _op->Unsubscribe(message, handler, [&] {
        detail::Gate(info(*_op, "ImageDownloadEventUnsubscribe"),
            call_text(*_op, "ImageDownloadEventUnsubscribe", detail::DownloadEventName(message)));
    });
}

} // namespace Feld

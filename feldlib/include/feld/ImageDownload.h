// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Events.h"
#include "feld/Image.h"

#include <memory>

namespace Feld {

class FeldSystem;
namespace detail {
    class ImageDownloadOp;
}

/// Downloads one image into the device's image memory and verifies it.
///
/// Both steps report their outcome only through events (DownloadEvents, Events.h):
/// subscribe first, then start. The image is taken as it is when the object is made.
/// A downloaded image is added to the device's image table under its name, also when
/// an entry of that name exists already. Destroying the object during a transfer
/// cancels the transfer.
class ImageDownload {
public:
    /// Raises Feld::Error for an empty handle.
    ImageDownload(std::shared_ptr<FeldSystem> system, const Image& image);
    ~ImageDownload();
    ImageDownload(const ImageDownload&) = delete;
    ImageDownload& operator=(const ImageDownload&) = delete;

    /// Starts the transfer; the outcome arrives as one of DOWNLOAD_FINISHED, DOWNLOAD_ERROR,
    /// DOWNLOAD_FAIL_MEMORY_FULL or DOWNLOAD_FAIL_TRANSFER_ABORT. False when a transfer or
    /// verification of this object is still running. Raises Feld::Error when not connected.
    bool StartDownload();
    /// Starts reading the image back and comparing it; the outcome arrives as VERIFY_SUCCESS or
    /// VERIFY_FAIL. False when nothing has been downloaded by this object yet, or a step is still
    /// running. Raises Feld::Error when not connected.
    bool StartVerify();
    /// Bytes that differed in the last verification; 0 when it passed or none ran, -1 when the
    /// read-back could not be done.
    int GetVerifyError() const;

    void ImageDownloadEventSubscribe(const int message, IEventHandler* handler);
    /// See Events.h for the guarantee on return.
    void ImageDownloadEventUnsubscribe(const int message, IEventHandler* handler);

private:
    std::shared_ptr<detail::ImageDownloadOp> _op;
};

} // namespace Feld

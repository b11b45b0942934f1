// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

/// Asynchronous events of download operations.
///
/// Operations (ImageDownload, CompensationTableDownload) report their outcome only
/// through events: the library calls EventAction on every handler subscribed to the
/// event's code, on a thread of its own, never on the caller's thread inside the
/// call that started the operation. Events of one operation object arrive in the
/// order the device produced them.
///
/// When an ...EventUnsubscribe call returns, no EventAction for that code to that
/// handler is running or will start (unless the unsubscribe was called from inside
/// that very EventAction), so the handler may be destroyed at once. Destroying the
/// operation object unsubscribes every handler in the same way. An exception thrown
/// by a handler is caught and dropped by the library.

namespace Feld {

/// A block of bytes carried by some events.
using ByteVector = std::vector<std::uint8_t>;

/// Receives events. Override the forms the subscribed codes use; the others do nothing.
/// `sender` is the operation object that produced the event.
class IEventHandler {
public:
    virtual ~IEventHandler() = default;
    virtual void EventAction(void* sender, const int message) { (void)sender, (void)message; }
    virtual void EventAction(void* sender, const int message, const int param)
    {
        (void)sender, (void)message, (void)param;
    }
    virtual void EventAction(void* sender, const int message, const int param, const int param2)
    {
        (void)sender, (void)message, (void)param, (void)param2;
    }
    virtual void EventAction(void* sender, const int message, const double param)
    {
        (void)sender, (void)message, (void)param;
    }
    /// `data` belongs to the library and is valid only during the call: copy what you keep.
    virtual void EventAction(void* sender, const int message, const int param, const ByteVector& data)
    {
        (void)sender, (void)message, (void)param, (void)data;
    }
};

/// Event codes of ImageDownload. The form of EventAction and the extra values:
/// - DOWNLOAD_FINISHED (int handle): the image is in image memory under that table handle.
/// - DOWNLOAD_ERROR (int error): the device refused the image; error is one of DownloadError.
/// - DOWNLOAD_FAIL_MEMORY_FULL (int needed_bytes, int free_bytes): not enough image memory
///   (each value saturates at INT_MAX).
/// - DOWNLOAD_FAIL_TRANSFER_ABORT (int bytes_sent, ByteVector reason): the transfer stopped part-way;
///   `reason` is a short UTF-8 text such as "link disconnected".
/// - IMAGE_DOWNLOAD_NEW_HANDLE (int handle): sent just before DOWNLOAD_FINISHED.
/// - VERIFY_SUCCESS (no values): the image read back equals what was sent.
/// - VERIFY_FAIL (int first_bad_offset, int bad_bytes): the read-back differs, or could not be read
///   (then both values are -1).
namespace DownloadEvents {
    enum Code : int {
        DOWNLOAD_FINISHED = 1,
        DOWNLOAD_ERROR = 2,
        DOWNLOAD_FAIL_MEMORY_FULL = 3,
        DOWNLOAD_FAIL_TRANSFER_ABORT = 4,
        IMAGE_DOWNLOAD_NEW_HANDLE = 5,
        VERIFY_SUCCESS = 6,
        VERIFY_FAIL = 7,
    };
}

/// Event codes of CompensationTableDownload. The form of EventAction and the extra values:
/// - DOWNLOAD_FINISHED (no values): the table is in the device's compensation memory.
/// - DOWNLOAD_ERROR (int error): the transfer failed; error is one of DownloadError.
/// - VERIFY_SUCCESS (no values): the table read back equals what was sent.
/// - VERIFY_FAIL (double bad_fraction): the fraction of points, 0 to 1, that read back differently;
///   1.0 when the read-back could not be done at all.
namespace CompensationEvents {
    enum Code : int {
        DOWNLOAD_FINISHED = 11,
        DOWNLOAD_ERROR = 12,
        VERIFY_SUCCESS = 13,
        VERIFY_FAIL = 14,
    };
}

/// Error values carried by the DOWNLOAD_ERROR events.
namespace DownloadError {
    enum Code : int {
        LINK_LOST = 1, ///< the system was disconnected during the transfer
        REJECTED = 2, ///< the device refused the data (for example, a table whose channel it lacks)
        CANCELLED = 3, ///< the host's operation object was destroyed during the transfer
    };
}

} // namespace Feld

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextForms.h"

#include "feld/Events.h"

#include <charconv>

namespace Feld::detail {

// Turns call arguments and event codes into the text the journal shows. Each function stands alone
// and keeps no state. Numbers and quoted strings are written so that values stay distinguishable
// on a single line, and event codes without a name fall back to their number.
std::string Num(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // 5 comes out as "5" and becomes "5.0". A point or exponent already marks a floating value,
    // and the n keeps "inf" and "nan" from gaining a suffix.
    if (s.find_first_of(".eni") == std::string::npos)
        s += ".0";
    return s;
}

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    // Control characters escaped too, so that one call is always one line of the journal.
    for (const char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters in the test below.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
        case '\\':
            out += '\\';
            out += ch;
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Byte 0x1B becomes \x1B, high digit first. Bytes from 0x80 up are copied unchanged,
            // so UTF-8 text stays readable.
            if (byte < 0x20 || byte == 0x7F) {
                constexpr char kHex[] = "0123456789ABCDEF";
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

// ALL is tested first, so its numeric value never appears in the journal.
std::string Chan(RFChannel c) { return c.IsAll() ? "ALL" : std::to_string(int(c)); }
const char* Bool(bool b) { return b ? "true" : "false"; }

std::string DownloadEventName(int code)
{
    switch (code) {
    case DownloadEvents::DOWNLOAD_FINISHED:
        return "DOWNLOAD_FINISHED";
    case DownloadEvents::DOWNLOAD_ERROR:
        return "DOWNLOAD_ERROR";
    case DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL:
        return "DOWNLOAD_FAIL_MEMORY_FULL";
    case DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT:
        return "DOWNLOAD_FAIL_TRANSFER_ABORT";
    case DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE:
        return "IMAGE_DOWNLOAD_NEW_HANDLE";
    case DownloadEvents::VERIFY_SUCCESS:
        return "VERIFY_SUCCESS";
    case DownloadEvents::VERIFY_FAIL:
        return "VERIFY_FAIL";
    }
    // A code without a name here, such as one a fault rule sends, is still journalled.
    return std::to_string(code);
}

std::string CompensationEventName(int code)
{
    switch (code) {
    case CompensationEvents::DOWNLOAD_FINISHED:
        return "DOWNLOAD_FINISHED";
    case CompensationEvents::DOWNLOAD_ERROR:
        return "DOWNLOAD_ERROR";
    case CompensationEvents::VERIFY_SUCCESS:
        return "VERIFY_SUCCESS";
    case CompensationEvents::VERIFY_FAIL:
        return "VERIFY_FAIL";
    }
    return std::to_string(code);
}

} // namespace Feld::detail

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextForms.h"

#include "feld/Events.h"

#include <charconv>

namespace Feld::detail {

std::string Num(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".eni") == std::string::npos)
        s += ".0";
    return s;
}

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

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

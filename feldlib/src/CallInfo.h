// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace Feld::detail {

/// What a call is, for the journal and for the fault rules.
struct CallInfo {
    CallInfo(
        const char* o, std::string p, std::optional<std::string> n = std::nullopt, std::optional<int> ch = std::nullopt)
        : op(o)
        , port(std::move(p))
        , name(std::move(n))
        , channel(ch)
    {
    }
    const char* op;
    std::string port;
    std::optional<std::string> name;
    std::optional<int> channel;
};

} // namespace Feld::detail

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace Feld {

/// Every failure of the library is raised as a Feld::Error whose text says
/// what went wrong and, where it helps, what to do about it.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what)
        : std::runtime_error(what)
    {
    }
};

} // namespace Feld

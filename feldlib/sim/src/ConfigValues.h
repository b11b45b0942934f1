// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/FWVersion.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

// Reading the simulator's configuration: values checked as they are read, each fault naming
// where in the file it is ("systems[0].port").

namespace Feld::detail::config {

using json = nlohmann::json;

struct ConfigError {
    std::string where;
    std::string what;
};

[[noreturn]] void fail(const std::string& where, const std::string& what);
/// Raises for a value that is no object, or that has a key not in `keys`.
void only_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys);
std::string str(const json& j, const std::string& where);
bool boolean(const json& j, const std::string& where);
double number(const json& j, const std::string& where, double lo, double hi);
std::int64_t integer(const json& j, const std::string& where, std::int64_t lo, std::int64_t hi);
/// "2.7.1" or "2.7.1.318".
FWVersion version(const json& j, const std::string& where);

} // namespace Feld::detail::config

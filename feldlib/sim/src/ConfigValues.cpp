// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigValues.h"

#include "TextForms.h"

#include <climits>
#include <cstdint>
#include <set>
#include <sstream>

namespace Feld::detail::config {

// Turns single JSON values of the simulator's configuration into checked C++ values. Each reader
// tests the JSON type first, then the range or form, and a failed test raises a ConfigError
// through fail, which never returns, so the lines after a test can rely on it. The version reader
// takes its text through str and so shares that type check.
void fail(const std::string& where, const std::string& what) { throw ConfigError { where, what }; }

void only_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys)
{
    if (!j.is_object())
        fail(where, "must be an object");
    const std::set<std::string> allowed(keys.begin(), keys.end());
    // Only surplus keys are refused; a key that is absent passes here.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!allowed.count(it.key()))
            fail(where, "unknown key '" + it.key() + "'");
}

std::string str(const json& j, const std::string& where)
{
    if (!j.is_string())
        fail(where, "must be a text");
    return j.get<std::string>();
}

bool boolean(const json& j, const std::string& where)
{
    if (!j.is_boolean())
        fail(where, "must be true or false");
    return j.get<bool>();
}

double number(const json& j, const std::string& where, double lo, double hi)
{
    if (!j.is_number())
        fail(where, "must be a number");
    const double v = j.get<double>();
    // Negated so that a NaN, for which both comparisons are false, is refused as well.
    if (!(v >= lo && v <= hi))
        fail(where, "must be between " + detail::Num(lo) + " and " + detail::Num(hi));
    return v;
}

std::int64_t integer(const json& j, const std::string& where, std::int64_t lo, std::int64_t hi)
{
    if (!j.is_number_integer())
        fail(where, "must be a whole number");
    // above INT64_MAX the reader keeps it unsigned; read as signed it would wrap into range
    const bool too_large = j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(INT64_MAX);
    const auto v = too_large ? INT64_MAX : j.get<std::int64_t>();
    // too_large is tested on its own because hi may be INT64_MAX, which the substituted value
    // would satisfy.
    if (too_large || v < lo || v > hi)
        fail(where, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    return v;
}

FWVersion version(const json& j, const std::string& where)
{
    const std::string s = str(j, where);
    FWVersion v;
    char dot1 = 0, dot2 = 0, dot3 = 0;
    std::istringstream in(s);
    in >> v.major >> dot1 >> v.minor >> dot2 >> v.revision;
    if (!in || dot1 != '.' || dot2 != '.' || v.major < 0 || v.minor < 0 || v.revision < 0)
        fail(where, "'" + s + "' is not a version like \"2.7.1\" or \"2.7.1.318\"");
    if (in >> dot3) {
        if (dot3 != '.' || !(in >> v.build) || v.build < 0 || !in.eof())
            fail(where, "'" + s + "' is not a version like \"2.7.1\" or \"2.7.1.318\"");
    }
    return v;
}

} // namespace Feld::detail::config

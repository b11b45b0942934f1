// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

namespace Feld::detail {

/// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code points
/// above U+10FFFF included), or npos when the text is valid.
std::size_t InvalidUtf8At(std::string_view s);

} // namespace Feld::detail

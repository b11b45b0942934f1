// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The base name under which compensation tables are stored in the device's non-volatile memory.
namespace StoreName {

/// Longest base name.
inline constexpr int kMaxLength = 24;
/// What a base name may hold, as a whole.
inline const QString kPattern = QStringLiteral("[A-Za-z0-9_-]{1,24}");

} // namespace StoreName

/// Returns the base name for storing tables: `text` without surrounding white space, when it is 1
/// to 24 characters of A-Z a-z 0-9 _ -. Raises std::runtime_error with the operator's text otherwise.
QString validated_store_name(const QString& text);

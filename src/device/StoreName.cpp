// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/StoreName.h"

#include <QRegularExpression>

#include <stdexcept>

// Trims first, then matches the whole remainder against StoreName::kPattern: " lut_1 " gives
// "lut_1", while "lut 1" or blank text raises.
QString validated_store_name(const QString& text)
{
    static const QRegularExpression whole_name(QRegularExpression::anchoredPattern(StoreName::kPattern));
    const QString base = text.trimmed();
    if (!whole_name.match(base).hasMatch())
        throw std::runtime_error("Stored name must be 1-24 characters using only letters, numbers, '_' or '-'.");
    return base;
}

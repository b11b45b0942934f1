// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>

/// The colours that mark failures and warnings, chosen against the style's background so that they
/// stay readable on light and dark palettes alike.
namespace UiColours {

inline bool dark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

inline QColor error(const QPalette& palette)
{
    return dark(palette) ? QColor(0xff, 0x6b, 0x6b) : QColor(0xb0, 0x00, 0x20);
}

inline QColor warning(const QPalette& palette)
{
    return dark(palette) ? QColor(0xff, 0xb3, 0x47) : QColor(0x9a, 0x5b, 0x00);
}

} // namespace UiColours

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// Names longer than this show cut in a tooltip as well; no real name comes near it.
inline constexpr qsizetype kWholeTextBound = 2000;

/// A tooltip showing `text` whole (up to kWholeTextBound characters), wrapped to the tooltip's
/// width even where it has no spaces, so that a long name can be read on any screen.
QString whole_text_tooltip(const QString& text);

/// The plain text a tooltip of whole_text_tooltip() shows, without its mark-up and its wraps.
QString tooltip_plain_text(const QString& tooltip);

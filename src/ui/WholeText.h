// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QFont;
class QScreen;
class QWidget;
class WrapLabel;

/// Names longer than this show cut in a tooltip as well; no real name comes near it.
inline constexpr qsizetype kWholeTextBound = 2000;

/// The tooltip that shows `text` whole (up to kWholeTextBound characters): the text itself, as
/// plain text, nothing added. A widget given it shows it through show_tips_wrapped().
QString whole_text_tooltip(const QString& text);

/// Shows the tooltips of `widget` in a tip of the program's own that wraps the text at word
/// boundaries and, inside a word longer than a line, anywhere, within tip_text_width(): Qt's own
/// tips wrap rich text only, at spaces only, so a long name without spaces would run off the
/// screen, and what they show of plain text is one line. The text is shown as plain text, exactly
/// as given; its line breaks are kept. For the viewport of an item view, the tooltip of the item
/// under the pointer is shown; for a text edit's, the tooltip of the character under the pointer.
/// Keeps working until `widget` goes.
void show_tips_wrapped(QWidget* widget);

/// The tip shown now, or null when none is shown.
WrapLabel* shown_tip();

/// The widest a tip's text is laid out in `font` on `screen` (null: the primary screen): about
/// 70 characters, and at most 80 % of the screen's width.
int tip_text_width(const QFont& font, const QScreen* screen);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Prompts.h"

#include "device/FailureWords.h"
#include "ui/LogCategories.h"

namespace {

// A box taller than this many lines would push its button off a small screen.
constexpr qsizetype kBoxLines = 40;

// Cuts by characters first, then by lines. The loop looks for the 40th line break and returns
// early when there are fewer, so 40 lines with 39 breaks between them stay as they are.
QString box_text(const QString& text)
{
    const QString shown = FailureWords::bounded(text);
    qsizetype at = -1;
    for (qsizetype line = 0; line < kBoxLines; ++line) {
        at = shown.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0)
            return shown;
    }
    // Of 41 lines the first 40 stay, followed by "... (41 lines)". The count is taken from the
    // whole text, not from the one already bounded.
    return shown.left(at) + QStringLiteral("\n... (%1 lines)").arg(text.count(QLatin1Char('\n')) + 1);
}

} // namespace

void Prompts::information(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Information, parent, title, text);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Warning, parent, title, text);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Critical, parent, title, text);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text, const QString& informative)
{
    _message(Level::Critical, parent, title, text, informative);
}

// An empty path reads as cancelled to the caller, so an implementation without a save dialog need
// not override this.
QString Prompts::save_file_name(QWidget*, const QString&, const QString&, const QString&) { return {}; }

// Falls back to the main text alone; the informative text and the details are dropped here.
void Prompts::show_box(Level level, QWidget* parent, const QString& title, const Box& box)
{
    show_message(level, parent, title, box.text);
}

void Prompts::_message(
    Level level, QWidget* parent, const QString& title, const QString& text, const QString& informative)
{
    // The category gets the whole text; the box gets a cut one, which can never outgrow the screen.
    qCInfo(lcPrompt).noquote() << title + QStringLiteral(": ") + text
            + (informative.isEmpty() ? QString() : QStringLiteral(" (") + informative + QLatin1Char(')'));
    Box box { box_text(text), box_text(informative), {} };
    // The details get both texts whole, a blank line between them, even when just one of them
    // changed its length.
    if (box.text.size() != text.size() || box.informative.size() != informative.size())
        box.details = informative.isEmpty() ? text : text + QStringLiteral("\n\n") + informative;
    // A plain box goes through show_message(), the one box call that an implementation must
    // provide.
    if (box.informative.isEmpty() && box.details.isEmpty())
        show_message(level, parent, title, box.text);
    else
        show_box(level, parent, title, box);
}

void error_box(Prompts& prompts, const QString& message)
{
    prompts.critical(nullptr, QStringLiteral("Error"), message);
}

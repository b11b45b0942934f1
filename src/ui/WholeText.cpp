// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WholeText.h"

#include "device/FailureWords.h"

#include <QTextDocumentFragment>

namespace {
constexpr QChar kBreakPoint(0x200B); // what FailureWords::breakable() inserts
}

QString whole_text_tooltip(const QString& text)
{
    // Rich text, which Qt wraps in a tooltip; plain text would run past the screen's edge.
    return QStringLiteral("<p>%1</p>")
        .arg(FailureWords::breakable(FailureWords::bounded(text, kWholeTextBound)).toHtmlEscaped());
}

QString tooltip_plain_text(const QString& tooltip)
{
    return QTextDocumentFragment::fromHtml(tooltip).toPlainText().remove(kBreakPoint);
}

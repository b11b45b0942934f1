// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WholeText.h"

#include "device/FailureWords.h"

#include <QTextDocumentFragment>

namespace {

// Characters of an unbroken run on one tooltip line.
constexpr qsizetype kRun = 40;

// `text` as HTML, with a line break in the mark-up after every kRun characters of an unbroken run:
// a tooltip wraps only at spaces, and no character is added to the text itself.
QString wrapped_html(const QString& text)
{
    QString html;
    html.reserve(text.size() + text.size() / 4);
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        html += QString(c).toHtmlEscaped();
        run = c.isSpace() ? 0 : run + 1;
        if (run >= kRun && !c.isHighSurrogate() && i + 1 < text.size()) {
            html += QStringLiteral("<br/>");
            run = 0;
        }
    }
    return html;
}

} // namespace

QString whole_text_tooltip(const QString& text)
{
    // Rich text, which Qt wraps in a tooltip; plain text would run past the screen's edge.
    return QStringLiteral("<p>%1</p>").arg(wrapped_html(FailureWords::bounded(text, kWholeTextBound)));
}

QString tooltip_plain_text(const QString& tooltip)
{
    // A line break of the text's own shows as a space in the paragraph: every one left is a wrap.
    QString plain = QTextDocumentFragment::fromHtml(tooltip).toPlainText();
    plain.remove(QLatin1Char('\n'));
    plain.remove(QChar(QChar::LineSeparator));
    return plain;
}

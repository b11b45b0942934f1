// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WrapLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace {

// A line's width without a text hint: about a sentence.
constexpr int kHintChars = 60;

// The text a layout gets: a line break of the text's own ends a line, which a layout does only
// for its own separator. As long as the text, so that its lines index the text itself.
QString laid_out(const QString& text)
{
    QString copy = text;
    copy.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return copy;
}

// Lays `text` out in lines of `width` pixels; the caller draws or measures them.
void lay_out(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // createLine() gives an invalid line once the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can leave a width of zero or less; at least one pixel is passed on.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

} // namespace

WrapLabel::WrapLabel(QWidget* parent, int min_chars)
    : QFrame(parent)
    , _min_chars(min_chars)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts that the height depends on the width, so that they ask heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapLabel::setText(const QString& text)
{
    // The same text again costs no new layout or repaint.
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList WrapLabel::lines_at(int width) const
{
    QTextLayout layout(laid_out(_text), font());
    lay_out(layout, width);
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The layout's copy is as long as the text, so its offsets cut the lines from the
        // original, with the text's own characters.
        lines << _text.mid(line.textStart(), line.textLength());
    }
    return lines;
}

// Takes the margins off, lays the text out in what is left, and adds the vertical ones back. An
// empty text still gets the height of one line.
int WrapLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout(laid_out(_text), font());
    lay_out(layout, width - margins.left() - margins.right());
    const int text_height = std::max(qCeil(layout.boundingRect().height()), fontMetrics().height());
    return text_height + margins.top() + margins.bottom();
}

// The width of the text on one line, held between _min_chars and 60 average characters. At 7
// pixels each and a minimum of 20, a text of 1000 pixels asks for 420 and one of 50 for 140, plus
// margins.
QSize WrapLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int text_width
        = std::min(fontMetrics().horizontalAdvance(_text), fontMetrics().averageCharWidth() * kHintChars);
    const int width
        = std::max(text_width, fontMetrics().averageCharWidth() * _min_chars) + margins.left() + margins.right();
    return { width, heightForWidth(width) };
}

// Does not depend on the text, so a long one cannot force a window wider.
QSize WrapLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().averageCharWidth() * _min_chars + margins.left() + margins.right();
    return { width, fontMetrics().lineSpacing() + margins.top() + margins.bottom() };
}

void WrapLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    const QRect area = contentsRect();
    QTextLayout layout(laid_out(_text), font());
    // The same layout as in heightForWidth(), so the lines painted are those measured.
    lay_out(layout, area.width());
    QPainter painter(this);
    // The role, not a fixed colour, lets a subclass such as the tip choose another.
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, area.topLeft());
}

void WrapLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // Copies the text as it was set, without the breaks that wrapping makes.
    menu.addAction(QStringLiteral("Copy"), this, [this] { QGuiApplication::clipboard()->setText(_text); });
    menu.exec(event->globalPos());
}

void WrapLabel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The size hints are computed from the font, so layouts have to ask for them again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

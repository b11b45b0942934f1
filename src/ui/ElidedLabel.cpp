// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ElidedLabel.h"

#include "device/FailureWords.h"
#include "ui/WholeText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// Beyond this the hint stops growing; the layout gives more room when there is some.
constexpr int kMaxHintChars = 60;

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent, int min_chars)
    : QFrame(parent)
    , _min_chars(min_chars)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Opaque, so that a new text repaints the field alone and not the bar and window behind it.
    setAutoFillBackground(true);
    // The whole text, which may be long and without spaces, wraps in its tooltip.
    show_tips_wrapped(this);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == _text)
        return;
    const QSize hint = sizeHint();
    const QSize least = minimumSizeHint();
    _text = text;
    _line_width = -1;
    // A tooltip as tall as the screen helps nobody: the whole text of a long one is in the log.
    setToolTip(FailureWords::bounded(text, 4 * FailureWords::kDisplayBound));
    setAccessibleDescription(toolTip());
    // A status field changes with every step of a long run: the bar is laid out again only when
    // the field asks for another size.
    if (sizeHint() != hint || minimumSizeHint() != least)
        updateGeometry();
    update();
}

void ElidedLabel::set_keep_whole(bool keep)
{
    _keep_whole = keep;
    updateGeometry();
}

QString ElidedLabel::shown_text() const
{
    _measure();
    // A line that fits is shown as it is, without shaping it again to find where to cut.
    const int room = contentsRect().width();
    if (_line_width < room)
        return _line;
    return fontMetrics().elidedText(_line, Qt::ElideRight, room);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int chars = std::clamp(static_cast<int>(_text.size()), _min_chars, kMaxHintChars);
    const QMargins margins = contentsMargins();
    return { metrics.averageCharWidth() * chars + margins.left() + margins.right(),
        metrics.height() + margins.top() + margins.bottom() };
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    int width = metrics.averageCharWidth() * _min_chars;
    if (_keep_whole)
        width = std::max(width, _whole_width());
    return { width + margins.left() + margins.right(), metrics.height() + margins.top() + margins.bottom() };
}

void ElidedLabel::_measure() const
{
    if (_line_width >= 0)
        return;
    // Only the first line shows; a text with line breaks would otherwise paint over itself.
    _line = FailureWords::bounded(_text).section(QLatin1Char('\n'), 0, 0);
    _line_width = fontMetrics().horizontalAdvance(_line);
}

int ElidedLabel::_whole_width() const
{
    _measure();
    return std::min(_line_width, fontMetrics().averageCharWidth() * kMaxHintChars);
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _line_width = -1;
    QFrame::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

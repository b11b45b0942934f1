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
    _whole_width_cache = -1;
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
    // Only the first line shows; a text with line breaks would otherwise paint over itself.
    const QString line = FailureWords::bounded(_text).section(QLatin1Char('\n'), 0, 0);
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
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

int ElidedLabel::_whole_width() const
{
    if (_whole_width_cache < 0) {
        const QFontMetrics metrics = fontMetrics();
        const QString line = FailureWords::bounded(_text).section(QLatin1Char('\n'), 0, 0);
        _whole_width_cache = std::min(metrics.horizontalAdvance(line), metrics.averageCharWidth() * kMaxHintChars);
    }
    return _whole_width_cache;
}

void ElidedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _whole_width_cache = -1;
    QFrame::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PageScroll.h"

#include <QScrollBar>

#include <algorithm>

PageScroll::PageScroll(QWidget* page, QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWidget(page);
}

QSize PageScroll::minimumSizeHint() const
{
    // Room for the vertical scroll bar too, which shows whenever the page is taller than the area.
    const int page_width = widget() ? widget()->minimumSizeHint().width() : 0;
    const int bar = verticalScrollBar()->sizeHint().width();
    const QMargins frame = contentsMargins();
    return { std::min(page_width + bar + frame.left() + frame.right(), kMaxMinimumWidth), kMinimumHeight };
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollArea>

/// The scroll area a tab page sits in. It asks for its page's minimum width, up to a bound, so
/// that a page scrolls sideways only where the window could not fit it anyway, and for a small
/// height, so that a tall page scrolls rather than setting the window's minimum height.
class PageScroll : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kMaxMinimumWidth = 900;
    static constexpr int kMinimumHeight = 120;

    explicit PageScroll(QWidget* page, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
};

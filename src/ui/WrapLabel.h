// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QString>

/// A label for texts the program does not choose (paths, device errors) that wraps at word
/// boundaries and, inside a word longer than a line, anywhere: no text can widen a window, and the
/// text stays exactly as given, with nothing inserted. Its accessible name is the text, and its
/// context menu copies the text whole.
class WrapLabel : public QFrame {
    Q_OBJECT

public:
    /// `min_chars` average characters is the width it asks for at least.
    explicit WrapLabel(QWidget* parent = nullptr, int min_chars = 20);

    void setText(const QString& text);
    QString text() const { return _text; }
    /// The lines as painted at `width` pixels of text.
    QStringList lines_at(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString _text;
    const int _min_chars;
};

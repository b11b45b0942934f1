// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QString>

/// A one-line label for texts the program does not choose (names, models, device errors): it never
/// asks for more width than its minimum, elides what does not fit and keeps the whole text in its
/// tooltip, so no text can widen a window. The whole text is also its accessible description.
class ElidedLabel : public QFrame {
    Q_OBJECT

public:
    /// `min_chars` average characters is the width it asks for at least.
    explicit ElidedLabel(QWidget* parent = nullptr, int min_chars = 8);

    void setText(const QString& text);
    /// Asks for the whole text's width as its minimum, up to a bound, for a text that says little
    /// once cut (a counter, the image playing).
    void set_keep_whole(bool keep);
    QString text() const { return _text; }
    /// The text as painted now.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Takes the first line of the text and its width in the current font, once per text and
    /// font: a field that changes with every step of a long run is asked for its minimum and
    /// painted again and again.
    void _measure() const;
    /// The first line's width, bounded.
    int _whole_width() const;

    QString _text;
    const int _min_chars;
    bool _keep_whole = false;
    mutable QString _line; // the text's first line, as shown when it fits
    mutable int _line_width = -1; // its width; -1: not measured for this text and font
};

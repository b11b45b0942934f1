// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

/// The one way the program shows message boxes and file dialogs. The program uses QtPrompts;
/// tests pass a recorder, so modal code runs without modal loops.
///
/// The message calls write the box's title and text to the `ardley.prompt` logging category,
/// whatever the implementation, then show a modal box with an OK button and return once it is
/// closed. GUI thread only.
class Prompts {
public:
    enum class Level { Information, Warning, Critical };

    Prompts() = default;
    Prompts(const Prompts&) = delete;
    Prompts& operator=(const Prompts&) = delete;
    virtual ~Prompts() = default;

    void information(QWidget* parent, const QString& title, const QString& text);
    void warning(QWidget* parent, const QString& title, const QString& text);
    void critical(QWidget* parent, const QString& title, const QString& text);
    /// A critical box whose informative text, under the main one, says what it concerns.
    void critical(QWidget* parent, const QString& title, const QString& text, const QString& informative);

    /// A modal open-file dialog; returns the chosen path, or an empty text when cancelled.
    /// `filter` lists the filters separated by ";;", the first one selected.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
        = 0;

    /// A modal save-file dialog; returns the chosen path, or an empty text when cancelled. A prompts
    /// without one cancels.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);

    /// What a box shows: its text cut to 300 characters and 40 lines, the informative text under it,
    /// and the whole text in the details when it was cut, so that no box outgrows the screen.
    struct Box {
        QString text;
        QString informative;
        QString details;
    };

protected:
    virtual void show_message(Level level, QWidget* parent, const QString& title, const QString& text) = 0;
    /// Shows a box with its informative text and details; one without these shows `box.text` alone.
    virtual void show_box(Level level, QWidget* parent, const QString& title, const Box& box);

private:
    void _message(
        Level level, QWidget* parent, const QString& title, const QString& text, const QString& informative = {});
};

/// A critical box without a parent, titled "Error", showing `message`.
void error_box(Prompts& prompts, const QString& message);

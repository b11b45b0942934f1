// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Prompts that records every message box and file dialog instead of showing it, and answers
// file dialogs with a scripted path.

#include "ui/Prompts.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class RecordingPrompts final : public Prompts {
public:
    struct Message {
        Level level;
        QWidget* parent;
        QString title;
        QString text;
        QString informative;
        QString details;
    };
    struct FileDialog {
        QWidget* parent;
        QString caption;
        QString dir;
        QString filter;
    };

    QList<Message> messages;
    QList<FileDialog> file_dialogs;
    QList<FileDialog> save_dialogs;
    /// What the next file dialogs return; empty means cancelled.
    QString file_answer;
    QString save_answer;

    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        file_dialogs.append({ parent, caption, dir, filter });
        return file_answer;
    }

    QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override
    {
        save_dialogs.append({ parent, caption, dir, filter });
        return save_answer;
    }

protected:
    void show_message(Level level, QWidget* parent, const QString& title, const QString& text) override
    {
        messages.append({ level, parent, title, text, {}, {} });
    }
    void show_box(Level level, QWidget* parent, const QString& title, const Box& box) override
    {
        messages.append({ level, parent, title, box.text, box.informative, box.details });
    }
};

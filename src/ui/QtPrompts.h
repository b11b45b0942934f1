// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Prompts.h"

/// Prompts shown as Qt's own message boxes and file dialogs.
class QtPrompts final : public Prompts {
public:
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;

    QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;

protected:
    void show_message(Level level, QWidget* parent, const QString& title, const QString& text) override;
    void show_box(Level level, QWidget* parent, const QString& title, const Box& box) override;
};

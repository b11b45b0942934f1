// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/QtPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

// Puts the program's prompts on screen with Qt's static file dialogs and a modal message box. Both
// kinds of box end in show_box(), which blocks until the user closes it.
QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

namespace {

QMessageBox::Icon icon_for(Prompts::Level level)
{
    // The switch has no default, so a compiler can point out a level added later; until it gets a
    // case, it shows as information.
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (level) {
    case Prompts::Level::Information:
        icon = QMessageBox::Information;
        break;
    case Prompts::Level::Warning:
        icon = QMessageBox::Warning;
        break;
    case Prompts::Level::Critical:
        icon = QMessageBox::Critical;
        break;
    }
    return icon;
}

} // namespace

// Must not lead to the base show_box(), which calls show_message() again and would recurse without
// end.
void QtPrompts::show_message(Level level, QWidget* parent, const QString& title, const QString& text)
{
    show_box(level, parent, title, { text, {}, {} });
}

void QtPrompts::show_box(Level level, QWidget* parent, const QString& title, const Box& box)
{
    QMessageBox message(icon_for(level), title, box.text, QMessageBox::Ok, parent);
    message.setInformativeText(box.informative);
    // With empty details Qt adds no button for them.
    message.setDetailedText(box.details);
    message.exec();
}

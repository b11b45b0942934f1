#include "ui/QtPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

QString QtPrompts::open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

void QtPrompts::show_message(Level level, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (level) {
    case Level::Information:
        icon = QMessageBox::Information;
        break;
    case Level::Warning:
        icon = QMessageBox::Warning;
        break;
    case Level::Critical:
        icon = QMessageBox::Critical;
        break;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

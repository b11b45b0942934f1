#include "ui/Prompts.h"

#include "ui/LogCategories.h"

void Prompts::information(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Information, parent, title, text);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Warning, parent, title, text);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text)
{
    _message(Level::Critical, parent, title, text);
}

void Prompts::_message(Level level, QWidget* parent, const QString& title, const QString& text)
{
    qCInfo(lcPrompt).noquote() << title + QStringLiteral(": ") + text;
    show_message(level, parent, title, text);
}

void error_box(Prompts& prompts, const QString& message)
{
    prompts.critical(nullptr, QStringLiteral("Error"), message);
}

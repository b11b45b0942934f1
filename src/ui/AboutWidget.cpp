#include "ui/AboutWidget.h"

#include <utility>

AboutWidget::AboutWidget(std::shared_ptr<Feld::FeldSystem> feld, QWidget* parent)
    : QWidget(parent)
    , _feld(std::move(feld))
{
}

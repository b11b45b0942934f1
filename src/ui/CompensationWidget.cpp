#include "ui/CompensationWidget.h"

#include <utility>

CompensationWidget::CompensationWidget(
    std::shared_ptr<Feld::FeldSystem> feld, Feld::SignalPath* sp, Prompts& prompts, QWidget* parent)
    : QWidget(parent)
    , _feld(std::move(feld))
    , _sp(sp)
    , _prompts(prompts)
{
}

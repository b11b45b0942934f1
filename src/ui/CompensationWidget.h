#pragma once

#include <QWidget>

#include <memory>

class Prompts;

namespace Feld {
class FeldSystem;
class SignalPath;
}

/// The Compensation tab. `sp` is owned by the main window and outlives the tab; it is null in
/// trial mode.
class CompensationWidget : public QWidget {
    Q_OBJECT

public:
    CompensationWidget(
        std::shared_ptr<Feld::FeldSystem> feld, Feld::SignalPath* sp, Prompts& prompts, QWidget* parent = nullptr);

private:
    std::shared_ptr<Feld::FeldSystem> _feld;
    Feld::SignalPath* _sp;
    Prompts& _prompts;
};

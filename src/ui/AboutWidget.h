#pragma once

#include <QWidget>

#include <memory>

namespace Feld {
class FeldSystem;
}

/// The About tab: the device's connection, models and versions, and the library's version.
class AboutWidget : public QWidget {
    Q_OBJECT

public:
    explicit AboutWidget(std::shared_ptr<Feld::FeldSystem> feld, QWidget* parent = nullptr);

private:
    std::shared_ptr<Feld::FeldSystem> _feld;
};

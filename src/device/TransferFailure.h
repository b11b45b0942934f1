// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

/// A transfer's failure, whose text is the message the operator is shown, as it stands.
class TransferFailure : public std::runtime_error {
public:
    explicit TransferFailure(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
};

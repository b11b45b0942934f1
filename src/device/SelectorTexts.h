// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The operator's choices as the selectors show them. These texts are also the values that travel
/// from the window to the playback, so each is written here once and every mapping to a library
/// value compares against these constants.
namespace SelectorText {

// Clock source
inline const QString kImageFileClock = QStringLiteral("Image file clock");
inline const QString kUserDefinedClock = QStringLiteral("User defined");
inline const QString kExternalClock = QStringLiteral("External");

// Trigger
inline const QString kContinuous = QStringLiteral("Continuous");
inline const QString kExternalGate = QStringLiteral("External gate");

// Stop style
inline const QString kGraceful = QStringLiteral("Graceful");
inline const QString kImmediate = QStringLiteral("Immediate");

} // namespace SelectorText

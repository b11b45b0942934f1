// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <span>
#include <string>

/// What the program prints on standard output before it exits with status 0, without making
/// the Qt application object, a window or a connection to a display.
struct EarlyAnswer {
    std::string text;
};

/// The answer to `--help` (or `-h`) or `--version`, whichever comes first in `args` (the
/// arguments after the program's name); none for any other arguments, which all go to Qt.
std::optional<EarlyAnswer> early_answer(std::span<const char* const> args);

/// The text of `--help`: usage, the program's two options, what happens to other arguments,
/// environment, files and exit status.
std::string help_text();

/// The text of `--version`: name and version on the first line, then copyright and licence.
std::string version_text();

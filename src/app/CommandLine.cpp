// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "ardley_version.h"

#include <string_view>

// Builds the replies to the informational options as plain strings with no Qt involved, so that
// main can print one and exit before it makes the application object.
std::optional<EarlyAnswer> early_answer(std::span<const char* const> args)
{
    // The scan does not know which options take a value, so in `-platform --version` the second
    // word still asks for the version.
    for (const char* arg : args) {
        // A string_view must not be built from a null pointer; a null entry becomes an empty view,
        // which matches neither option.
        const std::string_view a = arg ? std::string_view(arg) : std::string_view();
        // Only the whole word counts, case included: `--help=all` or `-H` falls through to Qt.
        if (a == "--help" || a == "-h")
            return EarlyAnswer { help_text() };
        if (a == "--version")
            return EarlyAnswer { version_text() };
    }
    // Also reached at once for an empty span, which main passes when argc is 1; main then goes on
    // to start the application.
    return std::nullopt;
}

// The raw string keeps its line breaks and column spacing as typed. The exit statuses it lists are
// those run_startup returns, so change the two together.
std::string help_text()
{
    // Laid out as help2man reads it: the manual page is made from this text.
    return R"(Usage: ardley-controller [QT-OPTION]...
Operator program for one Feld RF synthesiser system: it connects to a system found on the
host's interfaces, downloads an image project (.fip) into the synthesiser's image memory with
verification, plays one of its images with a chosen point clock and trigger, sets the DDS power,
the RF amplitudes and the amplifier, and loads, plots, downloads and stores compensation tables
(.lut). A built-in simulator of two systems lets it run without hardware.

The exit status is 0 when the program is closed, or when the device selection or the project
file dialog is cancelled; 1 when the device controls cannot be made or the project cannot be
read or holds no images.

Options:
  -h, --help     print this help and exit
      --version  print the version and exit

Every other argument goes to Qt as it stands, for example -platform offscreen, -style Fusion or
-stylesheet FILE; the program reads none of its own, so an argument that Qt does not know is
ignored and the program starts as usual.

Environment:
  FELDLIB_SIM       a JSON file that describes the simulated systems, their properties and
                    faults, in place of the built-in two healthy systems
  QT_QPA_PLATFORM   the window system platform; offscreen runs without a display
  QT_LOGGING_RULES  for example ardley.startup.info=true logs the start-up steps on standard
                    error; the activity log is mirrored there in the category ardley.activity

Files:
  share/ardley-controller/examples/   under the install prefix (/usr for the Debian package):
                                      sample image projects and compensation tables
)";
}

std::string version_text()
{
    // Starting from a std::string makes each + join text, since two string literals cannot be
    // added.
    return std::string("ardley-controller (Ardley Controller) ") + kArdleyVersion + "\n" + kArdleyCopyright
        + "\nLicense GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n";
}

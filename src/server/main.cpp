// SPDX-License-Identifier: GPL-3.0-or-later
// ardley-tango-server: each synthesiser system a device on the lab's control system.
#include "server/TangoServer.h"

#include <ardley_version.h>

#include <cstdio>
#include <cstring>

namespace {

// The compiler joins these adjacent literals into one string, so each line needs its own \n;
// without it, two lines of the help run together.
constexpr const char* kUsage
    = "Usage: ardley-tango-server INSTANCE [TANGO options]\n"
      "Serves each Feld RF synthesiser system of this host as a device of class ArdleySystem on a TANGO\n"
      "Controls control system. INSTANCE names the server's devices in the TANGO database (TANGO_HOST);\n"
      "without a database, -file=FILE names a resource file that lists them.\n"
      "\n"
      "Device properties: Port (required), the system's port as a scan lists it; FileFolder, the only\n"
      "folder whose project and LUT files the device reads.\n"
      "\n"
      "  -ORBendPoint giop:tcp:ADDRESS:PORT   listen there only (events too)\n"
      "  -file=FILE                           run without a database, devices from FILE\n"
      "  -vN                                  TANGO's trace level N\n"
      "  --help                               print this and exit\n"
      "  --version                            print the version and exit\n"
      "\n"
      "SIGTERM and SIGINT stop every running playback and disconnect each system once.\n";

} // namespace

// Both words count only as the sole argument: "--help" alone gives argc 2 and is answered here,
// while "lab1 --help" gives argc 3 and goes on to the server unchanged.
int main(int argc, char* argv[])
{
    // Answered before the control system starts, which would take any other word for an instance.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        // Written with fputs, not as a printf format, so a percent sign added to the text would
        // print as it stands.
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ardley-tango-server %s\n%s\n", kArdleyVersion, kArdleyCopyright);
        return 0;
    }
    // A call with no INSTANCE (argc 1) also lands here; nothing in main checks for it.
    return run_tango_server(argc, argv);
}

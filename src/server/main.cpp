// SPDX-License-Identifier: GPL-3.0-or-later
// ardley-tango-server: each synthesiser system a device on the lab's control system.
#include "server/TangoServer.h"

int main(int argc, char* argv[]) { return run_tango_server(argc, argv); }

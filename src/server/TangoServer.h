// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Runs the device server: the control system's own start-up, request loop and shut-down (it owns
/// SIGINT and SIGTERM). Returns the process's exit code.
int run_tango_server(int argc, char* argv[]);

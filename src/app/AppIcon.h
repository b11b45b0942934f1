// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QIcon;

/// The program's window icon at every size its icon file holds. Read from that file when the
/// program was built (make_splash.cpp) and compiled in, so that giving the windows their icon at
/// launch loads no image reader. GUI thread.
QIcon app_icon();

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QPixmap;

/// The splash screen's picture: the program's icon, its name and "Looking for systems..." on the
/// program's blue. Drawn when the program was built (make_splash.cpp) and compiled in, so that
/// showing it at launch loads no font and no image reader. GUI thread.
QPixmap splash_picture();

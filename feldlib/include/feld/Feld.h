// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// Everything the library offers.
#include "feld/Compensation.h"
#include "feld/CompensationFile.h"
#include "feld/Error.h"
#include "feld/Events.h"
#include "feld/FWVersion.h"
#include "feld/Image.h"
#include "feld/ImageDownload.h"
#include "feld/ImagePlayer.h"
#include "feld/ImageTable.h"
#include "feld/SignalPath.h"
#include "feld/System.h"
#include "feld/Types.h"
#include "feld/Units.h"

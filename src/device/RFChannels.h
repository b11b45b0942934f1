// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/Units.h>

#include <utility>

/// Channels 1 and 2 as the operator counts them: the library's lowest channel and the next one.
inline std::pair<Feld::RFChannel, Feld::RFChannel> rf_channel_1_and_2()
{
    return { Feld::RFChannel(Feld::RFChannel::min), Feld::RFChannel(Feld::RFChannel::min + 1) };
}

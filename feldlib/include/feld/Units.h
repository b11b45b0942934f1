// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Error.h"

#include <string>

/// Unit types. Each wraps a double in its unit and converts back to that double,
/// so `double(Percent(51))` is 51.0 and `double(MHz(80.5))` is 80.5.

namespace Feld {

namespace detail {
    template <class Tag> class Quantity {
    public:
        constexpr Quantity() = default;
        constexpr explicit Quantity(double value)
            : _value(value)
        {
        }
        constexpr operator double() const { return _value; }
        constexpr double value() const { return _value; }
        friend constexpr bool operator==(Quantity a, Quantity b) { return a._value == b._value; }

    private:
        double _value = 0.0;
    };
} // namespace detail

/// A percentage, 0.0 to 100.0 where the device takes it.
using Percent = detail::Quantity<struct PercentTag>;
/// A phase in degrees.
using Degrees = detail::Quantity<struct DegreesTag>;
/// A frequency in kilohertz.
using kHz = detail::Quantity<struct kHzTag>;
/// A frequency in megahertz.
using MHz = detail::Quantity<struct MHzTag>;

/// A frequency in hertz; made from a number of hertz or from kHz and MHz.
class Frequency {
public:
    constexpr Frequency() = default;
    constexpr explicit Frequency(double hertz)
        : _hertz(hertz)
    {
    }
    constexpr Frequency(kHz f)
        : _hertz(double(f) * 1e3)
    {
    }
    constexpr Frequency(MHz f)
        : _hertz(double(f) * 1e6)
    {
    }
    /// The numeric value, in hertz.
    constexpr operator double() const { return _hertz; }
    friend constexpr bool operator==(Frequency a, Frequency b) { return a._hertz == b._hertz; }

private:
    double _hertz = 0.0;
};

/// An RF channel number. Channels are numbered from `min` (1) upwards; the value
/// `all` stands for every channel of the synthesiser and is the default of calls
/// that take an optional channel. Numbers below 0 raise Feld::Error.
class RFChannel {
public:
    static constexpr int min = 1;
    static constexpr int all = 0;

    constexpr explicit RFChannel(int channel)
        : _channel(channel)
    {
        if (channel < 0)
            throw Error("RF channel " + std::to_string(channel) + " is not a channel number (channels count from 1)");
    }
    constexpr operator int() const { return _channel; }
    constexpr bool IsAll() const { return _channel == all; }
    friend constexpr bool operator==(RFChannel a, RFChannel b) { return a._channel == b._channel; }

private:
    int _channel;
};

} // namespace Feld

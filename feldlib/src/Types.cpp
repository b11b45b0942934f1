// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/Types.h"
#include "feld/Error.h"
#include "feld/FWVersion.h"
#include "feld/SignalPath.h"
#include "feld/Units.h"

#include <cstdio>
#include <random>

namespace Feld {

// Makes random UUIDs and turns UUIDs, firmware versions and enumeration values into text.
// Generate() fills 16 bytes from a generator, then overwrites the version and variant bits. The
// enumeration overloads of ToString() return string literals, so their callers have nothing to
// free.
UUID UUID::Generate()
{
    // One generator per thread, seeded on that thread's first call, so concurrent calls share no
    // state and need no lock.
    static thread_local std::mt19937_64 rng { std::random_device {}() };
    std::array<std::uint8_t, 16> b {};
    for (int i = 0; i < 16; i += 8) {
        // One draw supplies eight bytes, lowest byte first; the two draws fill all 16.
        const std::uint64_t r = rng();
        for (int k = 0; k < 8; ++k)
            b[i + k] = std::uint8_t(r >> (8 * k));
    }
    // The high four bits are replaced and the low four stay random: 0xAB becomes 0x4B.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed, to binary 10: 0xFF becomes 0xBF.
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(b);
}

bool UUID::IsNil() const
{
    for (auto v : _bytes)
        if (v)
            return false;
    return true;
}

std::string UUID::ToString() const
{
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes fill
        // the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += hex[_bytes[i] >> 4];
        s += hex[_bytes[i] & 0xF];
    }
    return s;
}

std::string FWVersion::ToString() const
{
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
    // A zero build number is left out: "2.1.0", but "2.1.0 (build 7)".
    if (build)
        s += " (build " + std::to_string(build) + ")";
    return s;
}

std::ostream& operator<<(std::ostream& os, const FWVersion& v) { return os << v.ToString(); }

const char* ToString(PointClock v)
{
    switch (v) {
    case PointClock::INTERNAL:
        return "INTERNAL";
    case PointClock::EXTERNAL:
        return "EXTERNAL";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "?";
}

const char* ToString(ImageTrigger v)
{
    switch (v) {
    case ImageTrigger::POST_DELAY:
        return "POST_DELAY";
    case ImageTrigger::EXTERNAL:
        return "EXTERNAL";
    case ImageTrigger::HOST:
        return "HOST";
    case ImageTrigger::CONTINUOUS:
        return "CONTINUOUS";
    }
    return "?";
}

const char* ToString(StopStyle v)
{
    switch (v) {
    case StopStyle::GRACEFULLY:
        return "GRACEFULLY";
    case StopStyle::IMMEDIATELY:
        return "IMMEDIATELY";
    }
    return "?";
}

const char* ToString(ImageRepeats v)
{
    switch (v) {
    case ImageRepeats::NONE:
        return "NONE";
    case ImageRepeats::PROGRAM:
        return "PROGRAM";
    case ImageRepeats::FOREVER:
        return "FOREVER";
    }
    return "?";
}

const char* ToString(FileDefault v)
{
    switch (v) {
    case FileDefault::DEFAULT:
        return "DEFAULT";
    case FileDefault::NON_DEFAULT:
        return "NON_DEFAULT";
    }
    return "?";
}

const char* ToString(SignalPath::AmplitudeControl v)
{
    switch (v) {
    case SignalPath::AmplitudeControl::OFF:
        return "OFF";
    case SignalPath::AmplitudeControl::EXTERNAL:
        return "EXTERNAL";
    case SignalPath::AmplitudeControl::WAVEFORM:
        return "WAVEFORM";
    case SignalPath::AmplitudeControl::INDEPENDENT:
        return "INDEPENDENT";
    }
    return "?";
}

const char* ToString(SignalPath::Compensation v)
{
    switch (v) {
    case SignalPath::Compensation::BYPASS:
        return "BYPASS";
    case SignalPath::Compensation::ACTIVE:
        return "ACTIVE";
    }
    return "?";
}

} // namespace Feld

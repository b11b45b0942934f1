// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/EventArgs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The shortest text that reads back to `value`: positional with at least one digit after the point
// from 1e-4 up to below 1e16, exponent form (at least two exponent digits) outside that range.
QString real_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Negative zero compares equal to zero, so only the sign bit tells them apart.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Without a precision, to_chars writes the fewest digits that read back to the same double.
    // The longest such text has 24 characters, so the buffer cannot run out.
    std::array<char, 64> buffer {};
    const auto result
        = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr); // "-d.ddde+XX"
    const std::size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits = scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    // Leaves the bare digits, without sign or point: 12.5 is written as "1.25e+01" and gives "125"
    // with exponent 1.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(scientific.substr(e + 1));

    std::string text = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        // Three cases follow. 0.00025 has digits "25" and point -3, giving "0." + "000" + "25".
        // 125 has digits "125" and point 3, giving "125" + ".0". 12.5 has point 2 and is split
        // into "12" and "5".
        const int point = exponent + 1; // digits before the point
        const auto count = static_cast<int>(digits.size());
        if (point <= 0)
            text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        else if (point >= count)
            text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
        else
            text += digits.substr(0, static_cast<std::size_t>(point)) + "."
                + digits.substr(static_cast<std::size_t>(point));
    } else {
        // A single digit gets no point, and the exponent is padded to two digits: 1e16 gives
        // "1e+16", 1.5e-7 gives "1.5e-07".
        text += digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10)
            text += '0';
        text += std::to_string(magnitude);
    }
    return QString::fromStdString(text);
}

QString bytes_text(const Feld::ByteVector& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString text = QStringLiteral("b'");
    // For example, the bytes 0x41 0x27 0x00 read b'A\'\x00'.
    for (const std::uint8_t byte : bytes) {
        switch (byte) {
        case '\\':
            text += QLatin1String("\\\\");
            break;
        case '\'':
            text += QLatin1String("\\'");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        case '\n':
            text += QLatin1String("\\n");
            break;
        case '\r':
            text += QLatin1String("\\r");
            break;
        default:
            if (byte >= 0x20 && byte < 0x7f) {
                text += QLatin1Char(static_cast<char>(byte));
            } else {
                // The high half of the byte comes first; each half is 0 to 15 and so a valid index
                // into kHex: 0xe9 gives \xe9.
                text += QLatin1String("\\x");
                text += QLatin1Char(kHex[byte >> 4]);
                text += QLatin1Char(kHex[byte & 0x0f]);
            }
        }
    }
    text += QLatin1Char('\'');
    return text;
}

// The visitor for EventArg. std::visit compiles only if every alternative has an overload to go
// to, so a new kind of value needs its text defined here.
struct ArgText {
    QString operator()(int value) const { return QString::number(value); }
    QString operator()(double value) const { return real_text(value); }
    QString operator()(const Feld::ByteVector& value) const { return bytes_text(value); }
};

} // namespace

QString format_event_bytes(const Feld::ByteVector& bytes) { return bytes_text(bytes); }

QString format_event_args(const std::vector<EventArg>& args)
{
    QString text = QStringLiteral("(");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += QLatin1String(", ");
        text += std::visit(ArgText {}, args[i]);
    }
    if (args.size() == 1)
        text += QLatin1Char(',');
    text += QLatin1Char(')');
    return text;
}

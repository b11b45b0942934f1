#include "device/EventArgs.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

QString real_text(double value)
{
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), result.ptr);
    if (text.find_first_of(".einf") == std::string::npos)
        text += ".0";
    return QString::fromStdString(text);
}

QString bytes_text(const Feld::ByteVector& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString text = QStringLiteral("b'");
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
                text += QLatin1String("\\x");
                text += QLatin1Char(kHex[byte >> 4]);
                text += QLatin1Char(kHex[byte & 0x0f]);
            }
        }
    }
    text += QLatin1Char('\'');
    return text;
}

struct ArgText {
    QString operator()(int value) const { return QString::number(value); }
    QString operator()(double value) const { return real_text(value); }
    QString operator()(const Feld::ByteVector& value) const { return bytes_text(value); }
};

} // namespace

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

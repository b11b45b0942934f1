// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace Feld::detail {

// Scans from the front with i resting on the first byte of a sequence, so a bad sequence is
// reported at its lead byte, not at the continuation byte that broke it. An empty text is valid.
std::size_t InvalidUtf8At(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // eight bytes at a time while they are all ASCII, as nearly all of a line is
        std::uint64_t word;
        // The copy through memcpy allows any alignment of p + i. The mask tests the top bit of all
        // eight bytes at once, so byte order does not matter.
        while (n - i >= sizeof word && (std::memcpy(&word, p + i, sizeof word), (word & 0x8080808080808080u) == 0))
            i += sizeof word;
        if (i >= n)
            break;
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned cp;
        // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the refusal,
        // as stray continuation bytes 80 to BF do.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (n - i < len)
            return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms and surrogates pass the bit pattern checks and show only in the value: E0
        // 80 80 decodes to 0, ED A0 80 to D800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

} // namespace Feld::detail

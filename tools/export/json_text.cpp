/*
 * Builds JSON strings and numbers from arbitrary bytes and doubles. json_string walks the text
 * once, escaping control characters and asking utf8_length whether the other bytes start a valid
 * sequence, so the result is valid UTF-8 whatever the input. json_number trims a fixed-point form.
 */
#include "json_text.hpp"

#include <cmath>
#include <cstdio>

namespace fvexport {

namespace {

// The length of the valid UTF-8 sequence that starts text[i], 0 if none
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned code = 0;
    if (b < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and bytes above F4 lie beyond U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, code = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, code = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, code = b & 0x07;
    else
        return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Smallest code point for each length n. E0 80 80 decodes to 0, below 0x800, and is rejected
    // as overlong.
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", c);
                    out += code;
                } else if (const std::size_t n = utf8_length(text, i); n > 0) {
                    out.append(text.substr(i, n));
                    // The whole sequence is consumed here, and continue skips the single-byte step
                    // below.
                    i += n;
                    continue;
                } else {
                    out += "\\ufffd";
                }
        }
        ++i;
    }
    return out + "\"";
}

std::string json_number(double value, int decimals) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    // Zeros are dropped only after a point; otherwise 100 with no decimals would shrink to 1.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // A small negative value can round to zero: -0.001 with two decimals becomes "-0.00", then
    // "-0".
    return out == "-0" ? "0" : out;
}

}  // namespace fvexport

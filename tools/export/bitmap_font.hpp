// A 5 x 7 pixel font of capital letters, digits and a few signs, for the
// titles and legends of the spy plots (no font library is needed).
#pragma once

#include <array>
#include <cstdint>

namespace fvexport {

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
// Horizontal distance from one character to the next, and from one text line
// to the next, in font pixels.
constexpr int GLYPH_ADVANCE = GLYPH_WIDTH + 1;
constexpr int LINE_ADVANCE = GLYPH_HEIGHT + 3;

// The rows of a character, top first; bit 4 of a row is its leftmost pixel.
// Lower-case letters are drawn as capitals; characters without a glyph as a
// blank.
std::array<std::uint8_t, GLYPH_HEIGHT> glyph(char c);

}  // namespace fvexport

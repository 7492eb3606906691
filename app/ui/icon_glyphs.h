// The icon glyphs of the interface.
//
// Panels name icons by code point in their labels ("\uF130" for the
// microphone). Code points U+F000 to U+F2E0 are FontAwesome 4.7's, merged into
// the main font. A few icons come from a game-icon font that no Debian package
// carries (U+E900 to U+E9E3); kIconRemaps draws each of those as the nearest
// FontAwesome glyph, so a label keeps its code point and the table below is
// the one place that decides what it looks like.
#pragma once

#include <cstdint>

struct IconRemap {
  uint16_t from;  // code point the panels use
  uint16_t to;    // FontAwesome 4.7 glyph drawn for it
};

inline constexpr IconRemap kIconRemaps[] = {
    {0xE902, 0xF013},  // settings: cog
    {0xE90D, 0xF007},  // person in the contact list: user
    {0xE93E, 0xF090},  // log in: sign-in
    {0xE977, 0xF028},  // freehand (loudspeaker) mode: volume-up
};

inline constexpr uint16_t kIconFirst = 0xF000;
inline constexpr uint16_t kIconLast = 0xF2E0;

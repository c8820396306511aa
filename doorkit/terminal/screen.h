// Clearing both screens and setting the colour, in the way the caller's
// terminal allows: form feed for Ascii, ANSI sequences for Ansi.
#pragma once

#include <cstdint>

/// PC colour number (0-7) to the digit of the ANSI colour.
extern const std::uint8_t pc_to_ansi_colour[8];

void door_clear_screen();
/// attribute is a PC text attribute (bits 0-2 fg, 3 bright, 4-6 bg, 7 blink).
void door_set_colour(std::uint8_t attribute);

// Draws the console model on an ANSI terminal: what changed since the last
// drawing, as cursor moves, colour changes and UTF-8 glyphs. A pure routine
// over a record of what the terminal shows, so the Linux console can call it
// after every character and tests can check its output.
#pragma once

#include <cstdint>
#include <string>

#include "machine/console.h"

/// What the terminal shows, as far as the renderer knows.
struct ShownScreen {
  ConsoleCell cells[kConsoleRows][kConsoleColumns];
  bool stale = true;     ///< the terminal's cells are unknown: draw every cell
  int term_x = -1;       ///< the terminal's cursor column, -1 when unknown
  int term_y = -1;
  int sgr_attr = -1;     ///< the PC attribute the terminal's colours stand for, -1 when unknown
};

/// Appends to out what brings the terminal from shown to model (every cell,
/// then the cursor at the model's cursor), and updates shown to match. When
/// nothing changed it appends nothing. Expects autowrap off.
void terminal_render(const ConsoleModel& model, ShownScreen* shown, std::string* out);

/// The select-graphic-rendition sequence for a PC text attribute: foreground
/// (bright ones as the bright colours 90-97), background, and blink (bit 7).
std::string terminal_sgr(std::uint8_t attr);

/// What the console writes before its first drawing (autowrap off, the
/// screen cleared), and what puts a terminal back at the end: default
/// colours, autowrap and the cursor shown.
constexpr const char kTerminalBegin[] = "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr const char kTerminalEnd[] = "\x1b[0m\x1b[?7h\x1b[?25h";

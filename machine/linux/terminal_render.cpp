// Drawing the changed cells of the console model as ANSI cursor moves, colours
// and UTF-8.

#include "machine/linux/terminal_render.h"

#include <cstring>

namespace {

// PC colour numbers (blue is 1, red 4) to ANSI ones (red is 1, blue 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void move_to(std::string* out, int row, int column) {
  *out += "\x1b[";
  *out += std::to_string(row);
  *out += ';';
  *out += std::to_string(column);
  *out += 'H';
}

bool same(const ConsoleCell& a, const ConsoleCell& b) { return a.ch == b.ch && a.attr == b.attr; }

}  // namespace

std::string terminal_sgr(std::uint8_t attr) {
  int fg = attr & 0x07;
  bool bright = attr & 0x08;
  int bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0;";
  s += std::to_string((bright ? 90 : 30) + kAnsiColour[fg]);
  s += ';';
  s += std::to_string(40 + kAnsiColour[bg]);
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

void terminal_render(const ConsoleModel& model, ShownScreen* shown, std::string* out) {
  for (int row = 1; row <= kConsoleRows; ++row) {
    const ConsoleCell* want = model.cells[row - 1];
    ConsoleCell* have = shown->cells[row - 1];
    if (!shown->stale && std::memcmp(want, have, sizeof model.cells[0]) == 0) continue;
    for (int col = 1; col <= kConsoleColumns; ++col) {
      const ConsoleCell& cell = want[col - 1];
      if (!shown->stale && same(cell, have[col - 1])) continue;
      if (shown->term_x != col || shown->term_y != row) move_to(out, row, col);
      if (shown->sgr_attr != cell.attr) {
        *out += terminal_sgr(cell.attr);
        shown->sgr_attr = cell.attr;
      }
      *out += cp437_to_utf8(cell.ch);
      have[col - 1] = cell;
      // With autowrap off the cursor stays in the last column; some terminals
      // disagree, so its place there is taken as unknown.
      shown->term_x = col < kConsoleColumns ? col + 1 : -1;
      shown->term_y = row;
    }
  }
  shown->stale = false;
  if (shown->term_x != model.cursor_x || shown->term_y != model.cursor_y) {
    move_to(out, model.cursor_y, model.cursor_x);
    shown->term_x = model.cursor_x;
    shown->term_y = model.cursor_y;
  }
}

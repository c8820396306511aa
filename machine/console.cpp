// The local console's screen model and the text-console rules that write it.

#include "machine/console.h"

#include <algorithm>
#include <cstring>

#include "machine/linux/console_linux.h"
#include "machine/machine.h"

ConsoleModel console;

namespace {
std::string transcript;
}  // namespace

namespace {

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Hands a change to the machine's way of showing the model. ch is the byte
// just written, or -1 for a change that is not a written character.
int show(int ch) {
  if (machine_kind == MachineKind::Linux) return linux_console_show(ch);
  return 0;
}

void scroll_window_up() {
  ConsoleModel& c = console;
  int width = c.win_right - c.win_left + 1;
  for (int row = c.win_top; row < c.win_bottom; ++row)
    std::memcpy(&c.cells[row - 1][c.win_left - 1], &c.cells[row][c.win_left - 1],
                sizeof(ConsoleCell) * static_cast<std::size_t>(width));
  for (int col = c.win_left; col <= c.win_right; ++col)
    c.cells[c.win_bottom - 1][col - 1] = ConsoleCell{' ', c.attr};
}

void line_feed() {
  if (console.cursor_y < console.win_bottom) ++console.cursor_y;
  else scroll_window_up();
}

}  // namespace

void console_reset() {
  console = ConsoleModel{};
  transcript.clear();
}

int console_write_char(std::uint8_t ch) {
  ConsoleModel& c = console;
  if (machine_kind == MachineKind::Virtual && ch != 7) transcript.push_back(static_cast<char>(ch));
  switch (ch) {
    case 7:
      return 0;
    case 8:
      if (c.cursor_x > c.win_left) --c.cursor_x;
      break;
    case 10:
      line_feed();
      break;
    case 13:
      c.cursor_x = c.win_left;
      break;
    default:
      c.cells[c.cursor_y - 1][c.cursor_x - 1] = ConsoleCell{ch, c.attr};
      if (c.cursor_x < c.win_right) {
        ++c.cursor_x;
      } else {
        c.cursor_x = c.win_left;
        line_feed();
      }
      break;
  }
  return show(ch);
}

int console_write_text(std::string_view text) {
  for (char ch : text)
    if (int error = console_write_char(static_cast<std::uint8_t>(ch))) return error;
  return 0;
}

void console_write_text_unchecked(std::string_view text) {
  for (char ch : text) console_write_char(static_cast<std::uint8_t>(ch));
  console_flush();
}

void console_set_window(int left, int top, int right, int bottom) {
  left = clamp(left, 1, kConsoleColumns);
  right = clamp(right, left, kConsoleColumns);
  top = clamp(top, 1, kConsoleRows);
  bottom = clamp(bottom, top, kConsoleRows);
  console.win_left = left;
  console.win_top = top;
  console.win_right = right;
  console.win_bottom = bottom;
  console.cursor_x = left;
  console.cursor_y = top;
  if (machine_kind == MachineKind::Linux) linux_console_open_screen();
  show(-1);
}

void console_clear_window() {
  ConsoleModel& c = console;
  for (int row = c.win_top; row <= c.win_bottom; ++row)
    for (int col = c.win_left; col <= c.win_right; ++col)
      c.cells[row - 1][col - 1] = ConsoleCell{' ', c.attr};
  c.cursor_x = c.win_left;
  c.cursor_y = c.win_top;
  show(-1);
}

int console_where_x() { return console.cursor_x - console.win_left + 1; }
int console_where_y() { return console.cursor_y - console.win_top + 1; }

void console_goto(int x, int y) {
  int col = console.win_left + x - 1;
  int row = console.win_top + y - 1;
  if (col < console.win_left || col > console.win_right) return;
  if (row < console.win_top || row > console.win_bottom) return;
  console.cursor_x = col;
  console.cursor_y = row;
  show(-1);
}

void console_set_attr(std::uint8_t attr) { console.attr = attr; }
std::uint8_t console_attr() { return console.attr; }

void console_put_cell(int row, int column, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > kConsoleRows || column < 1 || column > kConsoleColumns) return;
  console.cells[row - 1][column - 1] = ConsoleCell{ch, attr};
  show(-1);
}

void console_flush() {
  if (machine_kind == MachineKind::Linux) linux_console_flush();
}

const std::string& console_transcript() { return transcript; }

std::string_view console_row_text(int row) {
  static char text[kConsoleColumns];
  if (row < 1 || row > kConsoleRows) return {};
  for (int col = 0; col < kConsoleColumns; ++col)
    text[col] = static_cast<char>(console.cells[row - 1][col].ch);
  return std::string_view(text, kConsoleColumns);
}

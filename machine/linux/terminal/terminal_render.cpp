// Drawing the changed cells of the console model as ANSI cursor moves, colours
// and UTF-8.

#include "machine/linux/terminal/terminal_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWindowRows = kConsoleRows - 1;  // the rows the door's text scrolls in
constexpr int kStatusRow = kConsoleRows;

bool same(const ConsoleCell& a, const ConsoleCell& b) { return a.ch == b.ch && a.attr == b.attr; }

// The model's cells the terminal's row t shows, or null for a row the
// console leaves alone.
const ConsoleCell* row_source(const ConsoleModel& model, const TerminalViewer& v, int t) {
  const ViewerLayout& l = v.layout;
  if (t <= l.band_rows) return &model.cell(v.view_top + t - 1, 1);
  if (t == l.status_row) return &model.cell(kStatusRow, 1);
  if (t == l.note_row) return v.note;
  return nullptr;
}

// Where the model's cursor is on the terminal; false when it is not shown.
bool cursor_on_terminal(const ConsoleModel& model, const TerminalViewer& v, int* x, int* y) {
  const ViewerLayout& l = v.layout;
  if (model.cursor_x > l.columns) return false;
  if (model.cursor_y == kStatusRow) {
    *y = l.status_row;
  } else if (model.cursor_y >= v.view_top && model.cursor_y < v.view_top + l.band_rows) {
    *y = model.cursor_y - v.view_top + 1;
  } else {
    return false;
  }
  *x = model.cursor_x;
  return *y > 0;
}

void append(std::string* out, std::string_view s) { out->append(s.data(), s.size()); }

}  // namespace

void viewer_follow_cursor(const ConsoleModel& model, TerminalViewer* v) {
  int band = v->layout.band_rows;
  if (band <= 0 || band >= kWindowRows || model.cursor_y > kWindowRows) return;
  if (model.cursor_y < v->view_top) v->view_top = model.cursor_y;
  else if (model.cursor_y >= v->view_top + band) v->view_top = model.cursor_y - band + 1;
}

ViewerLayout viewer_layout(int rows, int columns) {
  if (rows <= 0) rows = kConsoleRows;
  if (columns <= 0) columns = kConsoleColumns;
  ViewerLayout l;
  l.columns = std::min(columns, kConsoleColumns);
  bool cut = columns < kConsoleColumns || rows < kConsoleRows - 1;
  int room = rows - (cut ? 1 : 0);
  if (room >= kConsoleRows) {
    l.band_rows = kWindowRows;
    l.status_row = kStatusRow;
    l.note_row = cut ? kConsoleRows + 1 : 0;
  } else {
    l.status_row = room >= 1 ? room : 0;
    l.band_rows = std::max(0, room - 1);
    l.note_row = cut ? rows : 0;
  }
  return l;
}

void viewer_set_size(TerminalViewer* v, int rows, int columns) {
  v->rows = rows > 0 ? rows : kConsoleRows;
  v->columns = columns > 0 ? columns : kConsoleColumns;
  v->layout = viewer_layout(v->rows, v->columns);
  // A full-width terminal one row short starts on the window's lowest rows;
  // one cut any further starts at the top.
  v->view_top = v->layout.note_row == 0 ? kWindowRows - v->layout.band_rows + 1 : 1;
  char text[kConsoleColumns + 1] = {};
  if (v->layout.note_row) {
    std::snprintf(text, sizeof text, "Only part of the 80 x 25 screen fits this %d x %d terminal.", v->columns,
                  v->rows);
  }
  for (int col = 0; col < kConsoleColumns; ++col)
    v->note[col] = ConsoleCell{static_cast<std::uint8_t>(text[col] ? text[col] : ' '), 0x07};
  v->shown.stale = true;
}

void viewer_render(const ConsoleModel& model, TerminalViewer* v, std::string* out) {
  ShownScreen& shown = v->shown;
  const TerminalCaps& caps = v->caps;
  const ViewerLayout& l = v->layout;
  viewer_follow_cursor(model, v);
  bool all = shown.stale;
  if (all) {
    append(out, caps.clear);
    shown.term_x = 1;
    shown.term_y = 1;
    shown.sgr_attr = -1;
    shown.stale = false;
  }
  int last_row = std::min(v->rows, kDrawRows);
  auto row_bytes = sizeof(ConsoleCell) * static_cast<std::size_t>(l.columns);
  for (int t = 1; t <= last_row; ++t) {
    const ConsoleCell* want = row_source(model, *v, t);
    if (!want) continue;
    ConsoleCell* have = shown.cells[t - 1];
    if (!all && std::memcmp(want, have, row_bytes) == 0) continue;
    for (int col = 1; col <= l.columns; ++col) {
      const ConsoleCell& cell = want[col - 1];
      if (!all && same(cell, have[col - 1])) continue;
      bool edge = col == v->columns;
      // The last cell of a terminal that wraps there would scroll it.
      if (edge && t == v->rows && caps.wraps_at_edge && !caps.eats_newline) continue;
      if (shown.term_x != col || shown.term_y != t) append(out, terminal_cursor_move(caps, t, col));
      if (shown.sgr_attr != cell.attr) {
        append(out, terminal_rendition(caps, cell.attr));
        shown.sgr_attr = cell.attr;
      }
      append(out, glyph_of(v->glyphs, cell.ch));
      have[col - 1] = cell;
      // In the terminal's last column the cursor stays, waits or wraps, by
      // the terminal; its place there is taken as unknown.
      shown.term_x = edge ? -1 : col + 1;
      shown.term_y = t;
    }
  }
  int x = 0, y = 0;
  if (cursor_on_terminal(model, *v, &x, &y)) {
    if (shown.term_x != x || shown.term_y != y) {
      append(out, terminal_cursor_move(caps, y, x));
      shown.term_x = x;
      shown.term_y = y;
    }
    if (shown.cursor_hidden) {
      append(out, caps.cursor_show);
      shown.cursor_hidden = false;
    }
  } else if (!shown.cursor_hidden) {
    append(out, caps.cursor_hide);
    shown.cursor_hidden = true;
  }
}

std::size_t viewer_goodbye(const TerminalViewer& v, const ConsoleModel& model, char* out, std::size_t room) {
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    std::size_t k = std::min(s.size(), room - n);
    std::memcpy(out + n, s.data(), k);
    n += k;
  };
  put(v.caps.end);
  int x = 0, y = 0;
  if (cursor_on_terminal(model, v, &x, &y)) {
    put(terminal_cursor_move(v.caps, y, x));
    if (x != 1) put("\r\n");
  } else {
    // The cursor is off this terminal: below the lowest row drawn on.
    const ViewerLayout& l = v.layout;
    put(terminal_cursor_move(v.caps, std::max({l.band_rows, l.status_row, l.note_row, 1}), 1));
    put("\r\n");
  }
  return n;
}

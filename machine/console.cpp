// The console model and its rules, the same on every machine, and the
// feeding of its viewers.

#include "machine/console.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "machine/parts.h"

ConsoleModel console;

namespace {

constexpr int kMaxViewers = 8;

struct Viewers {
  const ConsoleViewer* list[kMaxViewers] = {};
  int count = 0;
};

Viewers viewers;
std::string transcript;
constexpr std::size_t kTranscriptBound = std::size_t{1} << 20;

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Hands one step to every attached viewer; the first failure is the result,
// and every viewer still gets the step. No viewer at all means no machine
// was chosen.
template <typename Step>
int feed_viewers(Step step) {
  if (viewers.count == 0) machine_not_chosen("console");
  int result = 0;
  for (int i = 0; i < viewers.count; ++i) {
    int error = step(*viewers.list[i]);
    if (!result) result = error;
  }
  return result;
}

int show_written(std::uint8_t ch) {
  return feed_viewers([ch](const ConsoleViewer& v) { return v.wrote ? v.wrote(v.ctx, ch) : 0; });
}

// A run the rules wrote on one row, to each viewer at once where it takes
// runs, else a character at a time.
int show_written_run(std::string_view run) {
  return feed_viewers([run](const ConsoleViewer& v) {
    if (v.wrote_run) return v.wrote_run(v.ctx, run);
    int first = 0;
    if (v.wrote)
      for (char ch : run)
        if (int error = v.wrote(v.ctx, static_cast<std::uint8_t>(ch)); error && !first) first = error;
    return first;
  });
}

void show_changed() {
  feed_viewers([](const ConsoleViewer& v) {
    if (v.changed) v.changed(v.ctx);
    return 0;
  });
}

void show_screen_opened() {
  feed_viewers([](const ConsoleViewer& v) {
    if (v.screen_opened) v.screen_opened(v.ctx);
    return 0;
  });
}

// Blanks count cells in attr, eight at a time where it can.
void blank_cells(ConsoleCell* cells, int count, std::uint8_t attr) {
  ConsoleCell eight[8];
  std::fill_n(eight, 8, ConsoleCell{' ', attr});
  int n = 0;
  for (; n + 8 <= count; n += 8) std::memcpy(static_cast<void*>(cells + n), eight, sizeof eight);
  for (; n < count; ++n) cells[n] = eight[0];
}

void scroll_window_up() {
  ConsoleModel& c = console;
  int width = c.win_right - c.win_left + 1;
  if (width == kConsoleColumns) {
    // Whole rows: the window's top row goes round to its bottom, where it
    // is blanked; no cell moves.
    std::uint8_t* order = c.order.stored + c.win_top - 1;
    std::uint8_t top = order[0];
    std::memmove(order, order + 1, static_cast<std::size_t>(c.win_bottom - c.win_top));
    order[c.win_bottom - c.win_top] = top;
  } else {
    for (int row = c.win_top; row < c.win_bottom; ++row)
      std::memcpy(&c.cell(row, c.win_left), &c.cell(row + 1, c.win_left),
                  sizeof(ConsoleCell) * static_cast<std::size_t>(width));
  }
  blank_cells(&c.cell(c.win_bottom, c.win_left), width, c.attr);
}

void line_feed() {
  if (console.cursor_y < console.win_bottom) ++console.cursor_y;
  else scroll_window_up();
}

// A door that runs for hours (a long chat) must not grow without end: the
// older half goes once the transcript reaches its bound, as each byte comes.
// Its room is taken whole at the first byte: growing by doubling would copy
// what it holds at each step and touch each page again, while pages not yet
// written stay unbacked, so a door that shows little holds little.
void keep_in_transcript(std::string_view bytes) {
  if (transcript.capacity() < kTranscriptBound) transcript.reserve(kTranscriptBound);
  while (!bytes.empty()) {
    if (transcript.size() >= kTranscriptBound) transcript.erase(0, kTranscriptBound / 2);
    std::size_t take = std::min(bytes.size(), kTranscriptBound - transcript.size());
    transcript.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
}

// BEL, BS, LF and CR: the bytes the rules do not show as glyphs.
bool is_control(std::uint8_t ch) { return ch <= 13 && ((1u << ch) & 0x2580u) != 0; }

// Puts glyphs from the start of from (at most room) into cells in attr, up
// to the first control character, and says how many. Text is mostly
// printable: sixteen bytes at a time go whole, each beside its attribute,
// while none of them is below 14 (the controls are among those); the rest
// goes a byte at a time. (Vector lanes lie in memory in their order on any
// machine, as the bytes of a cell do.)
std::size_t put_glyphs(ConsoleCell* cells, const std::uint8_t* from, std::size_t room, std::uint8_t attr) {
  static_assert(sizeof(ConsoleCell) == 2 && offsetof(ConsoleCell, ch) == 0);
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  const Bytes attrs = Bytes{} + attr;
  std::size_t n = 0;
  for (; n + 16 <= room; n += 16) {
    Bytes glyphs;
    std::memcpy(&glyphs, from + n, sizeof glyphs);
    auto low = glyphs < 14;
    std::uint64_t halves[2];
    std::memcpy(halves, &low, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
    Bytes first = __builtin_shufflevector(glyphs, attrs, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    Bytes second =
        __builtin_shufflevector(glyphs, attrs, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::memcpy(static_cast<void*>(cells + n), &first, sizeof first);
    std::memcpy(static_cast<void*>(cells + n + 8), &second, sizeof second);
  }
  for (; n < room && !is_control(from[n]); ++n) cells[n] = ConsoleCell{from[n], attr};
  return n;
}

// Applies the characters of text from its start by the rules for as long as
// the cursor stays on its row, and says how many it took (at least one). A
// character that moves the cursor to another row (a line feed, a glyph in
// the window's last column) is a run of its own, so that a viewer following
// the cursor sees each row it passes, as it does a character at a time.
std::size_t apply_on_row(std::string_view text) {
  ConsoleModel& c = console;
  std::size_t i = 0;
  while (i < text.size()) {
    auto ch = static_cast<std::uint8_t>(text[i]);
    if (ch == 10 || ch == 7) break;
    if (ch == 8) {
      if (c.cursor_x > c.win_left) --c.cursor_x;
      ++i;
    } else if (ch == 13) {
      c.cursor_x = c.win_left;
      ++i;
    } else {
      // Glyphs up to the column before the window's last.
      std::size_t room = std::min(static_cast<std::size_t>(c.win_right - c.cursor_x), text.size() - i);
      const auto* from = reinterpret_cast<const std::uint8_t*>(text.data() + i);
      std::size_t n = put_glyphs(&c.cell(c.cursor_y, c.cursor_x), from, room, c.attr);
      if (n == 0) break;  // the last column: a run of its own
      c.cursor_x += static_cast<int>(n);
      i += n;
    }
  }
  return i;
}

}  // namespace

void console_reset() {
  // Made afresh in place: a temporary would take 4 KB of stack.
  std::destroy_at(&console);
  std::construct_at(&console);
  transcript.clear();
}

namespace {

// console_write_char but for the transcript, which the caller keeps.
int write_char_by_the_rules(std::uint8_t ch) {
  ConsoleModel& c = console;
  switch (ch) {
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
      c.cell(c.cursor_y, c.cursor_x) = ConsoleCell{ch, c.attr};
      if (c.cursor_x < c.win_right) {
        ++c.cursor_x;
      } else {
        c.cursor_x = c.win_left;
        line_feed();
      }
      break;
  }
  return show_written(ch);
}

}  // namespace

int console_write_char(std::uint8_t ch) {
  if (ch == 7) return 0;
  keep_in_transcript(std::string_view(reinterpret_cast<const char*>(&ch), 1));
  return write_char_by_the_rules(ch);
}

int console_write_text(std::string_view text) {
  // A viewer's failure (a flush that failed) shows at the first character
  // after it, before anything else is written; the rest goes a row at a time.
  // The transcript takes the text in stretches between bells (never kept):
  // at a bell, at the end, and at a failure, up to the end of the step that
  // failed, so that it holds just what the viewers were handed.
  std::size_t kept = 0;
  auto keep_to = [&](std::size_t end) {
    keep_in_transcript(text.substr(kept, end - kept));
    kept = end;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = i == 0 ? 0 : apply_on_row(text.substr(i));
    int error = 0;
    if (n == 0) {
      // The first character, a bell, a line feed or the last column: one
      // character.
      auto ch = static_cast<std::uint8_t>(text[i]);
      n = 1;
      if (ch == 7) {
        keep_to(i);
        kept = i + 1;
      } else {
        error = write_char_by_the_rules(ch);
      }
    } else {
      error = show_written_run(text.substr(i, n));
    }
    i += n;
    if (error) {
      keep_to(i);
      return error;
    }
  }
  keep_to(text.size());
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
  show_screen_opened();
  show_changed();
}

void console_clear_window() {
  ConsoleModel& c = console;
  for (int row = c.win_top; row <= c.win_bottom; ++row)
    blank_cells(&c.cell(row, c.win_left), c.win_right - c.win_left + 1, c.attr);
  c.cursor_x = c.win_left;
  c.cursor_y = c.win_top;
  show_changed();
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
  show_changed();
}

void console_set_attr(std::uint8_t attr) { console.attr = attr; }
std::uint8_t console_attr() { return console.attr; }

void console_put_cell(int row, int column, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > kConsoleRows || column < 1 || column > kConsoleColumns) return;
  console.cell(row, column) = ConsoleCell{ch, attr};
  show_changed();
}

namespace {
bool flush_owed = false;
}  // namespace

void console_flush_soon() { flush_owed = true; }
bool console_flush_owed() { return flush_owed; }

void console_flush() {
  flush_owed = false;
  feed_viewers([](const ConsoleViewer& v) { return v.flush ? v.flush(v.ctx, console) : 0; });
}

void console_attach_viewer(const ConsoleViewer* viewer) {
  for (int i = 0; i < viewers.count; ++i)
    if (viewers.list[i] == viewer) return;
  if (viewers.count < kMaxViewers) viewers.list[viewers.count++] = viewer;
}

void console_detach_viewer(const ConsoleViewer* viewer) {
  for (int i = 0; i < viewers.count; ++i)
    if (viewers.list[i] == viewer) {
      std::copy(viewers.list + i + 1, viewers.list + viewers.count, viewers.list + i);
      --viewers.count;
      return;
    }
}

const std::string& console_transcript() { return transcript; }

void console_offer(int node, ConsoleDescriber describe) {
  if (const ConsoleSharePart* share = machine_console_share()) share->offer(node, describe);
}

std::string console_offer_notice() {
  const ConsoleSharePart* share = machine_console_share();
  return share && share->notice ? share->notice() : std::string();
}

std::string_view console_row_text(int row) {
  static char text[kConsoleColumns];
  if (row < 1 || row > kConsoleRows) return {};
  for (int col = 1; col <= kConsoleColumns; ++col) text[col - 1] = static_cast<char>(console.cell(row, col).ch);
  return std::string_view(text, kConsoleColumns);
}

bool console_same_cells(const ConsoleModel& a, const ConsoleModel& b) {
  for (int row = 1; row <= kConsoleRows; ++row)
    if (std::memcmp(&a.cell(row, 1), &b.cell(row, 1), sizeof(ConsoleCell) * kConsoleColumns) != 0) return false;
  return true;
}

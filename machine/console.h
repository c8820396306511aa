// The local text console: an 80 x 25 screen of character and attribute cells,
// with a window, a cursor and a current text attribute, written by the rules
// of a PC text console (BS, LF, CR, wrapping and scrolling inside the window).
// Row 25 can be written directly, outside the window, for the status line.
// The model is the truth, and there is one. Viewers show it: the machine's
// own (on Linux the sysop's terminal, or a plain transcript when standard
// output is not a terminal; on the virtual machine none, the tests read the
// model), and later others beside it. Coordinates are 1-based; the cursor is
// kept absolute and reported relative to the window.
//
// Threads and signals: for the door's one thread. The carrier watcher's
// thread calls none of these; a signal handler reaches them only through
// the ending steps of a crash or of a stop not served in time, which an
// alarm bounds (machine/linux/process/README.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kConsoleColumns = 80;
constexpr int kConsoleRows = 25;

struct ConsoleCell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

/// The rows in their first order: screen row r kept in stored row r-1.
struct ConsoleRowOrder {
  std::uint8_t stored[kConsoleRows];
  constexpr ConsoleRowOrder() : stored() {
    for (int r = 0; r < kConsoleRows; ++r) stored[r] = static_cast<std::uint8_t>(r);
  }
};

struct ConsoleModel {
  int win_left = 1, win_top = 1, win_right = kConsoleColumns, win_bottom = kConsoleRows;
  int cursor_x = 1, cursor_y = 1;  ///< absolute screen column and row
  std::uint8_t attr = 0x07;        ///< current text attribute

  /// The cell at an absolute screen row and column (1-based, in range). A
  /// row's cells lie one after another: &cell(r, 1) is its 80 in order.
  ConsoleCell& cell(int row, int column) { return stored_rows[order.stored[row - 1]][column - 1]; }
  const ConsoleCell& cell(int row, int column) const {
    return stored_rows[order.stored[row - 1]][column - 1];
  }

  // Rows are stored in any order and found through order, so that the
  // window scrolls by turning its rows' entries round, not by moving cells.
  // Only the model's own rules (machine/console.cpp) touch these two.
  ConsoleCell stored_rows[kConsoleRows][kConsoleColumns];
  ConsoleRowOrder order;
};

/// True when two models show the same cells (characters and attributes),
/// however each keeps its rows.
bool console_same_cells(const ConsoleModel& a, const ConsoleModel& b);

/// The one console model.
extern ConsoleModel console;

/// Resets the model: blank screen in attribute 07h, full window, cursor home.
void console_reset();

/// Writes one character by the console rules and shows it at once. BS moves
/// one column left (nothing at the window's left edge); LF moves one row down
/// in the same column, scrolling the window at its bottom; CR moves to column
/// 1; BEL is not shown (the door never writes it locally); every other byte is
/// its CP437 glyph in the current attribute, wrapping at the window's right
/// edge. Returns 0, or the I/O error number when showing it failed.
int console_write_char(std::uint8_t ch);
/// As console_write_char for each character of text in turn, stopping at the
/// first failure; what the viewers are handed comes a row at a time.
int console_write_text(std::string_view text);
/// As console_write_text, ignoring failures: for the failure report itself.
void console_write_text_unchecked(std::string_view text);

/// Sets the window (absolute, inclusive) and puts the cursor at its top left.
/// Out-of-range values are clamped to the screen.
void console_set_window(int left, int top, int right, int bottom);
/// Clears the window to blanks in the current attribute; cursor to its top left.
void console_clear_window();
/// Cursor column and row relative to the window (1-based).
int console_where_x();
int console_where_y();
/// Moves the cursor to a column and row relative to the window.
void console_goto(int x, int y);
void console_set_attr(std::uint8_t attr);
std::uint8_t console_attr();
/// Writes one cell directly (absolute row and column), outside any window,
/// without moving the cursor: the status line's way to row 25.
void console_put_cell(int row, int column, std::uint8_t ch, std::uint8_t attr);
/// Shows whatever has changed (the Linux terminal console redraws lazily).
void console_flush();
/// As console_flush, for the door's own characters written one by one: the
/// viewers are flushed at the machine's next gathering point (before it
/// waits, or when its line hands gathered output over), so a long text costs
/// no terminal write per character and the sysop sees it as the caller does.
void console_flush_soon();
/// True when a console_flush_soon has not been served by a flush yet; the
/// machine's gathering points flush then.
bool console_flush_owed();

/// The text of a row (absolute, 1-based) as its 80 CP437 bytes, for tests.
std::string_view console_row_text(int row);

/// Every byte written through console_write_char since the reset, BEL
/// excepted: what the local screen showed, for tests whose screen was
/// cleared afterwards. Kept on either machine, and bounded: once it reaches
/// 1 MiB its older half goes, so the newest half MiB at least is always there.
const std::string& console_transcript();

/// A viewer of the model: a renderer with state of its own behind ctx (what
/// its screen shows, its size). The console feeds every attached viewer
/// alike: each character the rules wrote (BEL never reaches a viewer), every
/// other change of the model, the door opening its screen (its first
/// window), and the flush points, where a viewer shows what changed. A null
/// routine is a step the viewer does not need.
struct ConsoleViewer {
  void* ctx = nullptr;
  /// Returns 0, or the I/O error number when showing the character failed.
  int (*wrote)(void* ctx, std::uint8_t ch) = nullptr;
  void (*changed)(void* ctx) = nullptr;
  void (*screen_opened)(void* ctx) = nullptr;
  /// Returns 0 or an I/O error number.
  int (*flush)(void* ctx, const ConsoleModel& model) = nullptr;
  /// As wrote for each character of a run that stayed on the cursor's row
  /// (no BEL, no line feed, no wrap; the model already holds all of it). A
  /// viewer without it is handed the run through wrote.
  int (*wrote_run)(void* ctx, std::string_view run) = nullptr;
};

/// Attaches a viewer (at most a handful; the record must outlive the
/// attachment), or detaches it again. The machine attaches its own when it
/// is chosen; the console is unusable until some machine has done so.
void console_attach_viewer(const ConsoleViewer* viewer);
void console_detach_viewer(const ConsoleViewer* viewer);

/// What a console offered elsewhere is told about the door when it
/// connects: the caller, the minutes left, what the door is doing.
struct ConsoleCaption {
  std::string caller;
  int minutes = 0;
  std::string activity;
};
using ConsoleDescriber = ConsoleCaption (*)();

/// Offers the console to sysops elsewhere for the rest of the process: on
/// Linux the node's Unix socket, which zembo-console attaches to as one more
/// viewer and keyboard (machine/linux/console/console_socket.h). describe is asked
/// whenever a console connects. A machine without such consoles (the
/// virtual one) does nothing.
void console_offer(int node, ConsoleDescriber describe);
/// What the sysop should be told about the offer at start-up (a setting
/// that could not be followed, and what to do), "" when nothing.
std::string console_offer_notice();

/// UTF-8 for the glyph of a CP437 byte (the console's way to show it).
std::string_view cp437_to_utf8(std::uint8_t ch);

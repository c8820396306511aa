// Draws the console model on one viewer's terminal: a plain record of that
// terminal (its size, its terminfo capabilities, its charset, and what it
// shows now) and free routines that append the bytes bringing it up to
// date, redrawing only what changed. The door's own terminal is one viewer;
// any other is another record fed the same model.
//
// Layout. The model is 80 x 25: the window's rows 1-24 and the status line
// on row 25. A terminal of 80 x 25 or more shows it at its top left. An
// 80 x 24 one shows the status line on its last row and 23 rows of the
// window above it, the lowest ones to begin with. A terminal narrower than
// 80 or shorter than 24 shows the part that fits, from the left edge and
// from the window's top row on, with the status line below that part and a
// one-line note on its last row. Wherever rows of the window are left out,
// the rows shown follow the cursor: they stay put while the cursor's row is
// among them and move just enough to bring it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/console.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/terminfo.h"

/// Where the model's rows go on a terminal of a given size.
struct ViewerLayout {
  int band_rows = kConsoleRows - 1;  ///< rows of the window shown, from terminal row 1
  int status_row = kConsoleRows;     ///< terminal row of the status line; 0 when it has none
  int note_row = 0;                  ///< terminal row of the note; 0 when the whole screen fits
  int columns = kConsoleColumns;     ///< columns shown, from column 1
};

/// What the terminal shows, as far as the renderer knows, in the terminal's
/// own rows and columns.
struct ShownScreen {
  ConsoleCell cells[kDrawRows][kConsoleColumns];
  bool stale = true;      ///< the terminal's cells are unknown: clear it and draw every cell
  int term_x = -1;        ///< the terminal's cursor column, -1 when unknown
  int term_y = -1;
  int sgr_attr = -1;      ///< the PC attribute the terminal's rendition stands for, -1 when unknown
  bool cursor_hidden = false;
};

struct TerminalViewer {
  int rows = kConsoleRows;        ///< the terminal's size
  int columns = kConsoleColumns;
  TerminalCaps caps;
  GlyphTable glyphs;
  ViewerLayout layout;
  int view_top = 1;               ///< the window's row shown on the first band row
  ConsoleCell note[kConsoleColumns];
  ShownScreen shown;
};

/// Where a terminal of rows x columns puts the model's rows (0 or less for
/// either: unknown, taken as 80 x 25).
ViewerLayout viewer_layout(int rows, int columns);

/// Sets the terminal's size: the next drawing clears it and draws it whole.
void viewer_set_size(TerminalViewer* v, int rows, int columns);

/// Appends to out what brings the terminal from what it shows to the model
/// (every cell that differs, then the cursor: at the model's cursor, or
/// hidden while that is not on the terminal), and notes what it then shows.
/// Appends nothing when nothing changed. Expects the terminal taken over
/// with caps.begin.
void viewer_render(const ConsoleModel& model, TerminalViewer* v, std::string* out);
/// Moves the rows shown just enough to hold the cursor's row. Called for
/// every change of the model, not only at the drawings, so the rows shown
/// follow the cursor's whole path however seldom the terminal is drawn.
void viewer_follow_cursor(const ConsoleModel& model, TerminalViewer* v);

/// Writes to out (at most room bytes; returns how many) what gives the
/// terminal back: caps.end, then the cursor at the start of the line below
/// the door's cursor (on the cursor's line when that is at its start).
/// Allocates nothing and calls nothing but memcpy, for a signal handler.
std::size_t viewer_goodbye(const TerminalViewer& v, const ConsoleModel& model, char* out, std::size_t room);

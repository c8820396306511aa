// Drawing the console model on a viewer's terminal: what the terminfo entry
// gives for colours and cursor moves, the glyphs of each charset, where each
// terminal size puts the screen, and redrawing only what changed. (What a
// real terminal emulator makes of the whole drawing is checked under a
// pseudo-terminal in console_terminal_test.cpp.)
#include <cstdlib>
#include <string>

#include "door_test.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/terminal_render.h"
#include "machine/linux/terminal/terminfo.h"

namespace {

// The entries below come with every Debian system (ncurses-base).
TerminalCaps caps_of(const char* term) {
  TerminalCaps caps;
  EXPECT_TRUE(terminal_caps_load(&caps, term, -1)) << term;
  return caps;
}

}  // namespace

TEST(TerminalCaps, RenditionsFollowTheEntrysColours) {
  struct Case {
    const char* term;
    std::uint8_t attr;
    const char* sgr;
  };
  const Case cases[] = {
      // 8 colours: PC numbers become ANSI ones, bright ones are bold.
      {"xterm", 0x07, "\x1b(B\x1b[m\x1b[37m\x1b[40m"},
      {"xterm", 0x70, "\x1b(B\x1b[m\x1b[30m\x1b[47m"},  // the status line
      {"xterm", 0x01, "\x1b(B\x1b[m\x1b[34m\x1b[40m"},  // PC blue is ANSI 4
      {"xterm", 0x04, "\x1b(B\x1b[m\x1b[31m\x1b[40m"},  // PC red is ANSI 1
      {"xterm", 0x06, "\x1b(B\x1b[m\x1b[33m\x1b[40m"},  // brown
      {"xterm", 0x1E, "\x1b(B\x1b[m\x1b[1m\x1b[33m\x1b[44m"},
      {"xterm", 0x8C, "\x1b(B\x1b[m\x1b[1m\x1b[31m\x1b[40m\x1b[5m"},
      // 256 colours: bright ones as the bright colours.
      {"xterm-256color", 0x0E, "\x1b(B\x1b[m\x1b[93m\x1b[40m"},
      {"xterm-256color", 0x1F, "\x1b(B\x1b[m\x1b[97m\x1b[44m"},
      {"xterm-256color", 0x03, "\x1b(B\x1b[m\x1b[36m\x1b[40m"},
      // No colours: bold for bright, reverse video for a coloured
      // background, the entry's padding left out.
      {"vt100", 0x07, "\x1b[m\x0f"},
      {"vt100", 0x70, "\x1b[m\x0f\x1b[7m"},
      {"vt100", 0x1F, "\x1b[m\x0f\x1b[1m\x1b[7m"},
      {"vt100", 0x8C, "\x1b[m\x0f\x1b[1m\x1b[5m"},
      {"linux", 0x4E, "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[41m"},
  };
  for (const Case& c : cases) {
    TerminalCaps caps = caps_of(c.term);
    EXPECT_EQ(terminal_rendition(caps, c.attr), c.sgr) << c.term << " attribute " << int(c.attr);
  }
}

TEST(TerminalCaps, CursorMovesAutowrapAndTheWayBack) {
  TerminalCaps vt100 = caps_of("vt100");
  EXPECT_EQ(terminal_cursor_move(vt100, 1, 1), "\x1b[1;1H");  // no $<5> of padding
  EXPECT_EQ(terminal_cursor_move(vt100, 25, 80), "\x1b[25;80H");
  EXPECT_EQ(terminal_cursor_move(vt100, kDrawRows, 7), "\x1b[26;7H");
  EXPECT_EQ(vt100.begin, "\x1b[?7l");
  EXPECT_EQ(vt100.end, "\x1b[m\x0f\x1b[?7h");
  EXPECT_EQ(vt100.clear, "\x1b[m\x0f\x1b[H\x1b[J");
  EXPECT_FALSE(vt100.wraps_at_edge);

  TerminalCaps xterm = caps_of("xterm");
  EXPECT_EQ(xterm.begin, "\x1b[?7l");
  EXPECT_EQ(xterm.end, "\x1b(B\x1b[m\x1b[39;49m\x1b[?7h\x1b[?12l\x1b[?25h");
  EXPECT_EQ(xterm.cursor_hide, "\x1b[?25l");
  EXPECT_EQ(xterm.colours, 8);
}

TEST(TerminalCaps, TerminalsThatCannotPlaceTheCursorAreNotDrawnOn) {
  for (const char* term : {"dumb", "no-such-terminal", ""}) {
    TerminalCaps caps;
    EXPECT_FALSE(terminal_caps_load(&caps, term, -1)) << term;
    EXPECT_FALSE(caps.addressable) << term;
  }
  TerminalCaps caps;
  EXPECT_FALSE(terminal_caps_load(&caps, nullptr, -1));
}

TEST(GlyphTable, EachCharsetShowsTheCodePageItsWay) {
  struct Case {
    const char* codeset;
    bool cp437;
    std::uint8_t ch;
    const char* shown;
  };
  const Case cases[] = {
      {"UTF-8", false, 0xB3, "│"},
      {"utf8", false, 0xE1, "ß"},
      {"UTF-8", false, 0x41, "A"},
      {"ANSI_X3.4-1968", false, 0xB3, "|"},
      {"ANSI_X3.4-1968", false, 0xC4, "-"},
      {"ANSI_X3.4-1968", false, 0xC9, "+"},
      {"ANSI_X3.4-1968", false, 0xCD, "="},
      {"ANSI_X3.4-1968", false, 0xB0, ":"},
      {"ANSI_X3.4-1968", false, 0xB2, "#"},
      {"ANSI_X3.4-1968", false, 0xDB, "#"},
      {"ANSI_X3.4-1968", false, 0x81, "u"},
      {"ANSI_X3.4-1968", false, 0x01, "o"},
      {"ANSI_X3.4-1968", false, 0x7F, "^"},
      {"ISO-8859-1", false, 0x81, "\xFC"},  // ü where the charset has it
      {"ISO-8859-1", false, 0xE1, "\xDF"},
      {"ISO-8859-1", false, 0xB3, "|"},     // box drawing it lacks
      {"KOI8-R", false, 0xB3, "\x81"},      // KOI8-R has box drawing of its own
      {"no-such-charset", false, 0x81, "u"},
      {"UTF-8", true, 0xB3, "\xB3"},        // the code page's bytes, asked for
      {"ANSI_X3.4-1968", true, 0xFE, "\xFE"},
      {"UTF-8", true, 0x1B, "<"},           // never a control code
      {"UTF-8", true, 0x9B, "c"},           // a Linux console's CSI
  };
  for (const Case& c : cases) {
    GlyphTable table;
    glyph_table_build(&table, c.codeset, c.cp437);
    EXPECT_EQ(glyph_of(table, c.ch), c.shown) << c.codeset << (c.cp437 ? " cp437 " : " ") << int(c.ch);
  }
}

TEST(GlyphTable, NoSingleByteCharsetGetsAControlCode) {
  for (const char* codeset : {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "KOI8-R", "CP1252"}) {
    GlyphTable table;
    glyph_table_build(&table, codeset, false);
    for (int ch = 0; ch < 256; ++ch) {
      ASSERT_EQ(table.size[ch], 1) << codeset << " " << ch;
      auto b = static_cast<unsigned char>(table.bytes[ch][0]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F && b != 0x9B) << codeset << " " << ch;
    }
  }
}

TEST(LocaleCodeset, TheLocaleVariablesNameTheCharset) {
  struct Case {
    const char* lc_all;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, "C.UTF-8", true},
      {nullptr, "C", false},
      {nullptr, nullptr, false},
      {"C", "C.UTF-8", false},
      {"C.UTF-8", "C", true},
      {nullptr, "xx_YY.UTF-8", true},  // not installed here: taken at its word
      {nullptr, "xx_YY.ISO-8859-1@euro", false},
  };
  std::string saved_lang = std::getenv("LANG") ? std::getenv("LANG") : "";
  bool had_lang = std::getenv("LANG") != nullptr;
  std::string saved_all = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  bool had_all = std::getenv("LC_ALL") != nullptr;
  std::string saved_ctype = std::getenv("LC_CTYPE") ? std::getenv("LC_CTYPE") : "";
  bool had_ctype = std::getenv("LC_CTYPE") != nullptr;
  unsetenv("LC_CTYPE");
  for (const Case& c : cases) {
    if (c.lc_all) setenv("LC_ALL", c.lc_all, 1);
    else unsetenv("LC_ALL");
    if (c.lang) setenv("LANG", c.lang, 1);
    else unsetenv("LANG");
    EXPECT_EQ(codeset_is_utf8(locale_codeset()), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-") << ": " << locale_codeset();
  }
  setenv("LANG", "xx_YY.ISO-8859-1@euro", 1);
  EXPECT_EQ(locale_codeset(), "ISO-8859-1");
  if (had_lang) setenv("LANG", saved_lang.c_str(), 1);
  else unsetenv("LANG");
  if (had_all) setenv("LC_ALL", saved_all.c_str(), 1);
  else unsetenv("LC_ALL");
  if (had_ctype) setenv("LC_CTYPE", saved_ctype.c_str(), 1);
}

TEST(ViewerLayout, EachSizePutsTheScreenWhereItFits) {
  struct Case {
    int rows, columns;
    int band_rows, status_row, note_row, shown_columns;
  };
  const Case cases[] = {
      {25, 80, 24, 25, 0, 80},
      {24, 80, 23, 24, 0, 80},
      {40, 100, 24, 25, 0, 80},
      {0, 0, 24, 25, 0, 80},    // size unknown: a PC screen
      {20, 60, 18, 19, 20, 60},
      {24, 79, 22, 23, 24, 79},
      {23, 120, 21, 22, 23, 80},
      {26, 60, 24, 25, 26, 60},
      {2, 40, 0, 1, 2, 40},
      {1, 40, 0, 0, 1, 40},
  };
  for (const Case& c : cases) {
    ViewerLayout l = viewer_layout(c.rows, c.columns);
    std::string size = std::to_string(c.columns) + " x " + std::to_string(c.rows);
    EXPECT_EQ(l.band_rows, c.band_rows) << size;
    EXPECT_EQ(l.status_row, c.status_row) << size;
    EXPECT_EQ(l.note_row, c.note_row) << size;
    EXPECT_EQ(l.columns, c.shown_columns) << size;
  }
}

class TerminalRenderTest : public DoorTest {
 protected:
  TerminalViewer viewer;
  void use(const char* term, int rows = 25, int columns = 80, const char* codeset = "UTF-8") {
    viewer = TerminalViewer{};
    ASSERT_TRUE(terminal_caps_load(&viewer.caps, term, -1));
    glyph_table_build(&viewer.glyphs, codeset, false);
    viewer_set_size(&viewer, rows, columns);
  }
  void SetUp() override {
    DoorTest::SetUp();
    use("xterm-256color");
  }
  std::string render() {
    std::string out;
    viewer_render(console, &viewer, &out);
    return out;
  }
  /// What the viewer shows on a terminal row, as CP437 bytes.
  std::string shown_row(int row) {
    std::string text;
    for (const ConsoleCell& c : viewer.shown.cells[row - 1]) text += static_cast<char>(c.ch);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

TEST_F(TerminalRenderTest, FirstDrawingClearsAndCoversEveryCellThenNothingIsRedrawn) {
  console_write_text("A\xB3");
  std::string first = render();
  EXPECT_EQ(first.substr(0, viewer.caps.clear.size()), viewer.caps.clear);
  // 2000 cells, two of them not blanks, and the cursor back after "A│".
  EXPECT_THAT(first, HasSubstr("A│"));
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[1;3H");
  std::size_t blanks = 0;
  for (char c : first) blanks += c == ' ';
  EXPECT_EQ(blanks, 2000u - 2);
  EXPECT_EQ(render(), "");
}

TEST_F(TerminalRenderTest, RedrawsOnlyWhatChanged) {
  console_set_window(1, 1, 80, 24);
  render();
  // A character at the cursor: just its glyph, with the cursor following.
  console_write_text("x");
  EXPECT_EQ(render(), "x");
  // A new colour, then a CP437 glyph.
  console_set_attr(0x1E);
  console_write_text("\xE1");
  EXPECT_EQ(render(), std::string(terminal_rendition(viewer.caps, 0x1E)) + "ß");
  // A status-line cell: moved to, drawn, and the cursor put back.
  console_put_cell(25, 70, '5', 0x70);
  EXPECT_EQ(render(), "\x1b[25;70H" + std::string(terminal_rendition(viewer.caps, 0x70)) + "5\x1b[1;3H");
  // Moving the cursor alone.
  console_goto(10, 5);
  EXPECT_EQ(render(), "\x1b[5;10H");
  // An attribute change of a cell with the same character is a change too.
  console_put_cell(25, 70, '5', 0x07);
  EXPECT_EQ(render(), "\x1b[25;70H" + std::string(terminal_rendition(viewer.caps, 0x07)) + "5\x1b[5;10H");
}

TEST_F(TerminalRenderTest, ScrollingRedrawsTheWindowButNotTheStatusLine) {
  console_set_window(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, '=', 0x70);
  console_write_text("top\r\n");
  render();
  for (int i = 0; i < 24; ++i) console_write_text("\n");
  std::string out = render();
  // Row 1 loses "top" (three blanks drawn there); row 25 is not touched.
  EXPECT_THAT(out, HasSubstr("\x1b[1;1H" + std::string(terminal_rendition(viewer.caps, 0x07)) + "   "));
  EXPECT_THAT(out, Not(HasSubstr("\x1b[25;")));
  EXPECT_THAT(out, Not(HasSubstr("=")));
  // Lines scrolled up part of the way show on the rows they reached.
  for (int i = 1; i <= 30; ++i) console_write_text("line " + std::to_string(i) + "\r\n");
  render();
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(shown_row(row), "line " + std::to_string(row + 7)) << row;
  EXPECT_EQ(shown_row(24), "");
  EXPECT_EQ(shown_row(25), std::string(80, '='));
}

TEST_F(TerminalRenderTest, AShortTerminalShowsTheRowsAroundTheCursor) {
  use("xterm", 24, 80);
  console_set_window(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, '=', 0x70);
  for (int row = 1; row <= 24; ++row) {
    console_goto(1, row);
    console_write_text("row " + std::to_string(row));
  }
  // The cursor on row 24: the window's lowest 23 rows, the status line below.
  render();
  EXPECT_EQ(shown_row(1), "row 2");
  EXPECT_EQ(shown_row(23), "row 24");
  EXPECT_EQ(shown_row(24), std::string(80, '='));
  // Up to row 1: the rows shown move down by one; back to row 12: they stay.
  console_goto(1, 1);
  render();
  EXPECT_EQ(shown_row(1), "row 1");
  EXPECT_EQ(shown_row(23), "row 23");
  console_goto(1, 12);
  std::string out = render();
  EXPECT_EQ(out, "\x1b[12;1H");
  // A resize starts again at the top left, with the note.
  viewer_set_size(&viewer, 10, 40);
  out = render();
  EXPECT_EQ(out.substr(0, viewer.caps.clear.size()), viewer.caps.clear);
  EXPECT_EQ(shown_row(1), "row 5");  // rows 5-12, the cursor's row at the bottom
  EXPECT_EQ(shown_row(8), "row 12");
  EXPECT_EQ(shown_row(9), std::string(40, '='));
  EXPECT_EQ(shown_row(10), "Only part of the 80 x 25 screen fits thi");
  EXPECT_THAT(out, Not(HasSubstr("\x1b[11;"))) << "drawn below the terminal";
}

TEST_F(TerminalRenderTest, ACursorOffANarrowTerminalIsHidden) {
  use("xterm", 25, 40);
  console_set_window(1, 1, 80, 24);
  console_write_text("abc");
  std::string out = render();
  EXPECT_THAT(out, Not(HasSubstr(viewer.caps.cursor_hide)));
  console_goto(41, 1);
  EXPECT_EQ(render(), viewer.caps.cursor_hide);
  console_goto(40, 1);
  EXPECT_EQ(render(), "\x1b[1;40H" + viewer.caps.cursor_show);
  // Nothing of column 41 and beyond is drawn.
  console_goto(50, 2);
  console_write_text("far");
  out = render();
  EXPECT_EQ(out, viewer.caps.cursor_hide);
}

TEST_F(TerminalRenderTest, AutowrapThatStaysOnNeverScrollsTheTerminal) {
  // A terminal whose autowrap cannot be turned off and that wraps at once:
  // its last cell would scroll it, so that one is left alone.
  struct Case {
    int rows;
    bool eats_newline;
    bool last_cell_drawn;
  };
  const Case cases[] = {{25, false, false}, {25, true, true}, {30, false, true}};
  for (const Case& c : cases) {
    use("xterm", c.rows, 80);
    viewer.caps.wraps_at_edge = true;
    viewer.caps.eats_newline = c.eats_newline;
    render();
    console_put_cell(25, 80, 'Z', 0x70);
    console_put_cell(25, 79, 'Y', 0x70);
    std::string out = render();
    EXPECT_THAT(out, HasSubstr("Y")) << c.rows;
    EXPECT_EQ(out.find('Z') != std::string::npos, c.last_cell_drawn) << c.rows << " " << c.eats_newline;
    console_reset();
  }
}

TEST_F(TerminalRenderTest, TheWayBackLeavesTheCursorBelowTheDoorsText) {
  console_set_window(1, 1, 80, 24);
  console_write_text("last words");
  render();
  char buf[256];
  std::string bye(buf, viewer_goodbye(viewer, console, buf, sizeof buf));
  EXPECT_EQ(bye, viewer.caps.end + "\x1b[1;11H\r\n");
  console_write_text("\r\n");
  bye.assign(buf, viewer_goodbye(viewer, console, buf, sizeof buf));
  EXPECT_EQ(bye, viewer.caps.end + "\x1b[2;1H");
  // A cursor off a narrow terminal: below the lowest row drawn on.
  viewer_set_size(&viewer, 20, 40);
  console_goto(60, 3);
  render();
  bye.assign(buf, viewer_goodbye(viewer, console, buf, sizeof buf));
  EXPECT_EQ(bye, viewer.caps.end + "\x1b[20;1H\r\n");
  // Never more than the room given.
  EXPECT_EQ(viewer_goodbye(viewer, console, buf, 5), 5u);
}

TEST_F(TerminalRenderTest, AnAsciiTerminalGetsNoEightBitByte) {
  use("vt100", 25, 80, "ANSI_X3.4-1968");
  for (int ch = 0; ch < 256; ++ch) console_put_cell(1 + ch / 80, 1 + ch % 80, static_cast<std::uint8_t>(ch), 0x1F);
  std::string out = render();
  for (char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(shown_row(1).size(), 80u);
}

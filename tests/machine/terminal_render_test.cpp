// Drawing the console model on an ANSI terminal: colours, and redrawing only
// what changed. (What a real terminal emulator makes of the whole drawing is
// checked under a pseudo-terminal in console_terminal_test.cpp.)
#include <string>

#include "door_test.h"
#include "machine/linux/terminal_render.h"

TEST(TerminalSgr, PcAttributesBecomeAnsiColours) {
  struct Case {
    std::uint8_t attr;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},     // light grey on black
      {0x70, "\x1b[0;30;47m"},     // the status line: black on light grey
      {0x01, "\x1b[0;34;40m"},     // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},     // PC red is ANSI 1
      {0x03, "\x1b[0;36;40m"},     // cyan
      {0x06, "\x1b[0;33;40m"},     // brown
      {0x0E, "\x1b[0;93;40m"},     // yellow: bright brown
      {0x0C, "\x1b[0;91;40m"},     // light red
      {0x1F, "\x1b[0;97;44m"},     // bright white on blue
      {0x8C, "\x1b[0;91;40;5m"},   // blinking light red
      {0xF0, "\x1b[0;30;47;5m"},   // blink bit with a grey background
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_sgr(c.attr), c.sgr) << "attribute " << int(c.attr);
}

class TerminalRenderTest : public DoorTest {
 protected:
  ShownScreen shown;
  std::string render() {
    std::string out;
    terminal_render(console, &shown, &out);
    return out;
  }
};

TEST_F(TerminalRenderTest, FirstDrawingCoversEveryCellThenNothingIsRedrawn) {
  console_write_text("A\xB3");
  std::string first = render();
  // 2000 cells, two of them not blanks, and the cursor back after "A│".
  EXPECT_NE(first.find("A│"), std::string::npos);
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
  EXPECT_EQ(render(), "\x1b[0;93;44mß");
  // A status-line cell: moved to, drawn, and the cursor put back.
  console_put_cell(25, 70, '5', 0x70);
  EXPECT_EQ(render(), "\x1b[25;70H\x1b[0;30;47m5\x1b[1;3H");
  // Moving the cursor alone.
  console_goto(10, 5);
  EXPECT_EQ(render(), "\x1b[5;10H");
  // An attribute change of a cell with the same character is a change too.
  console_put_cell(25, 70, '5', 0x07);
  EXPECT_EQ(render(), "\x1b[25;70H\x1b[0;37;40m5\x1b[5;10H");
}

TEST_F(TerminalRenderTest, ScrollingRedrawsTheWindowButNotTheStatusLine) {
  console_set_window(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, '=', 0x70);
  console_write_text("top\r\n");
  render();
  for (int i = 0; i < 24; ++i) console_write_text("\n");
  std::string out = render();
  // Row 1 loses "top" (three blanks drawn there); row 25 is not touched.
  EXPECT_NE(out.find("\x1b[1;1H\x1b[0;37;40m   "), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << out;
  EXPECT_EQ(out.find('='), std::string::npos);
}

// Tests of the console model's text-console rules.

#include "door_test.h"

class ConsoleModelTest : public DoorTest {
 protected:
  void write(std::string_view text) { ASSERT_EQ(console_write_text(text), 0); }
};

TEST_F(ConsoleModelTest, BackspaceAtTheLeftEdgeDoesNothing) {
  console_set_window(1, 1, 80, 24);
  write("\b");
  EXPECT_EQ(console_where_x(), 1);
  write("ab\b\bc");
  EXPECT_EQ(console_where_x(), 2);
  EXPECT_EQ(screen_row(1), "cb");
}

TEST_F(ConsoleModelTest, CarriageReturnAndLineFeedMoveTheCursorSeparately) {
  console_set_window(1, 1, 80, 24);
  write("abc\n");
  EXPECT_EQ(console_where_x(), 4);
  EXPECT_EQ(console_where_y(), 2);
  write("\r");
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 2);
}

TEST_F(ConsoleModelTest, BellIsNeverShown) {
  write("a\ab");
  EXPECT_EQ(screen_row(1), "ab");
}

TEST_F(ConsoleModelTest, WrapsAtTheRightEdgeOfTheWindow) {
  console_set_window(1, 1, 80, 24);
  write(std::string(80, 'x'));
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 2);
  write("y");
  EXPECT_EQ(screen_row(2), "y");
}

TEST_F(ConsoleModelTest, ScrollingInsideTheWindowLeavesRow25Alone) {
  console_set_window(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, 'S', 0x70);
  write("first\r\n");
  for (int i = 0; i < 22; ++i) write("\n");
  EXPECT_EQ(console_where_y(), 24);
  EXPECT_EQ(screen_row(1), "first");
  write("\n");  // at the window's bottom: the window scrolls
  EXPECT_EQ(console_where_y(), 24);
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(screen_row(25), std::string(80, 'S'));
  EXPECT_EQ(console.cells[24][0].attr, 0x70);
}

TEST_F(ConsoleModelTest, ScrolledInLinesTakeTheCurrentAttribute) {
  console_set_window(1, 1, 80, 2);
  console_set_attr(0x1F);
  write("a\n\n");
  EXPECT_EQ(console.cells[1][5].attr, 0x1F);
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(ConsoleModelTest, ClearingTheWindowKeepsTheRestAndHomesTheCursor) {
  console_put_cell(25, 1, 'Z', 0x70);
  console_set_window(1, 1, 80, 24);
  write("hello\r\nworld");
  console_set_attr(0x4E);
  console_clear_window();
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(screen_row(2), "");
  EXPECT_EQ(console.cells[0][0].attr, 0x4E);
  EXPECT_EQ(screen_row(25), "Z");
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 1);
}

TEST_F(ConsoleModelTest, CursorIsReportedRelativeToTheWindow) {
  console_set_window(11, 6, 40, 10);
  write("ab");
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(console_where_y(), 1);
  EXPECT_EQ(console.cursor_x, 13);
  EXPECT_EQ(console.cursor_y, 6);
}

TEST_F(ConsoleModelTest, DirectCellWritesDoNotMoveTheCursor) {
  write("abc");
  console_put_cell(25, 80, 'k', 0x70);
  EXPECT_EQ(console_where_x(), 4);
  EXPECT_EQ(console.cells[24][79].ch, 'k');
}

TEST(Cp437, GlyphsAreUtf8) {
  EXPECT_EQ(cp437_to_utf8(0xB3), "│");
  EXPECT_EQ(cp437_to_utf8(0xE1), "ß");
  EXPECT_EQ(cp437_to_utf8(0xFE), "■");
  EXPECT_EQ(cp437_to_utf8('A'), "A");
}

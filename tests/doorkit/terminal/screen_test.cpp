// Tests of clearing the screens and setting colours.

#include "doorkit/terminal/screen.h"

#include "kit_fixture.h"

using ScreenTest = KitTest;

// Blink comes from bit 7 of the attribute and bright from bit 3. PC and ANSI number red and blue
// differently, so the colours are mapped, not copied: 0x4E has background 4, sent as 41, and
// foreground 14, which is bright (1) plus 6, sent as 33.
TEST_F(ScreenTest, ColoursReachAnAnsiCallerAsResetBlinkBrightBackgroundForeground) {
  struct Case {
    std::uint8_t attribute;
    const char* sequence;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;40;37m"},
      {0x1F, "\x1b[0;1;44;37m"},
      {0x8E, "\x1b[0;5;1;40;33m"},
      {0x4E, "\x1b[0;1;41;33m"},
  };
  start_remote_session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    door_set_colour(c.attribute);
    EXPECT_EQ(caller_received_new(), c.sequence);
    EXPECT_EQ(console_attr(), c.attribute);
  }
}

TEST_F(ScreenTest, AnAsciiCallerGetsNoColourAndAFormFeedToClear) {
  start_remote_session();
  door.graphics_mode = GraphicsMode::Ascii;
  door.status_prefix = std::string(56, '=');
  console_set_window(1, 1, 80, 24);
  console_set_attr(0x1E);
  door_set_colour(0x4E);
  EXPECT_EQ(caller_received(), "");
  EXPECT_EQ(console_attr(), 0x1E);

  door_put_text("old text");
  // Marks the text as seen, so the check after the clear compares only what the clear itself sent.
  forget_caller_output();
  door_clear_screen();
  EXPECT_EQ(caller_received_new(), "\x0c");
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(console.cell(1, 1).attr, 0x1E);  // cleared in the attribute in force
  // With columns and rows counted from 1, a sum of 2 can only be 1 + 1, the top left corner.
  EXPECT_EQ(console_where_x() + console_where_y(), 2);
  // Row 25 lies outside the window set above and must show the status prefix after the clear.
  EXPECT_EQ(std::string(console_row_text(25)).substr(0, 56), std::string(56, '='));
}

TEST_F(ScreenTest, AnAnsiCallerGetsTheClearSequence) {
  start_remote_session();
  door_clear_screen();
  EXPECT_EQ(caller_received(), "\x1b[2J");
}

TEST_F(ScreenTest, ALocalSessionColoursAndClearsTheLocalScreenWithoutTheDriver) {
  start_local_session();
  door_put_text("old text");
  door_set_colour(0x1F);
  door_clear_screen();
  EXPECT_EQ(console_attr(), 0x1F);
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(vline_driver_calls(), 0u);
}

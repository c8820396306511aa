// Tests of the keys from both sides and the line editor.

#include "doorkit/terminal/input.h"

#include "kit_fixture.h"

using InputTest = KitTest;

// Exercises the line editor and the single-key reads beneath it, with input from the caller, the
// sysop or both. Keys are queued before the call, some at a later virtual time, since
// door_input_line and door_get_key wait until they are satisfied. The results are the returned
// text, the exact bytes echoed to the caller, and the clock where a wait matters.
TEST_F(InputTest, EachStyleFiltersWhatIsTyped) {
  struct Case {
    InputStyle style;
    const char* typed;  // CR follows
    const char* result;
  };
  // ProperName capitalises after a blank, a hyphen or a parenthesis and drops apostrophes and
  // digits, so " o'neil 2 " becomes "Oneil". Plain keeps blanks at both ends. A style value
  // outside the enum keeps the case as typed but loses the trailing blank.
  const Case cases[] = {
      {InputStyle::ProperName, "jOHN o-bRIEN", "John O-Brien"},
      {InputStyle::ProperName, "(mary)", "(Mary)"},
      {InputStyle::ProperName, " o'neil 2 ", "Oneil"},
      {InputStyle::Capitalised, "abc def", "Abc def"},
      {InputStyle::Letters, "a1b", "AB"},
      {InputStyle::Digits, "1a2-3 4.", "1234"},
      {InputStyle::Phone, " (555) 123-4567x", "(555) 123-4567"},
      {InputStyle::Lower, "HeLLo \x01", "hello \x01"},
      {InputStyle::Upper, "HeLLo  ", "HELLO"},
      {InputStyle::Password, "Se cret", "Se cret"},
      {InputStyle::Plain, "  ab  ", "  ab  "},
      {static_cast<InputStyle>(42), "aB ", "aB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    reset_process_state();
    start_remote_session();
    caller_types(std::string(c.typed) + "\r");
    EXPECT_EQ(door_input_line(30, 15, c.style), c.result);
  }
}

TEST_F(InputTest, TheFieldIsPaintedEchoedAndRedrawnInItsColour) {
  start_remote_session();
  caller_types("ab\r");
  EXPECT_EQ(door_input_line(3, 15, InputStyle::Plain), "ab");
  // The closing redraw writes 2 blanks from column 3, goes back 4 to column 1 and writes "ab"
  // again, which leaves the cursor at column 3.
  EXPECT_EQ(caller_received(), ansi_colour("1;44;37") + "   \b\b\b" + "ab" +  // field in colour + 16
                                   ansi_colour("1;40;37") + "  \b\b\b\b" + "ab");
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(console.cell(1, 1).attr, 0x0F);
  EXPECT_EQ(console.cell(1, 3).attr, 0x0F);  // the field's tail is repainted too
}

TEST_F(InputTest, APasswordShowsAsSquaresOnBothScreens) {
  start_remote_session();
  door.graphics_mode = GraphicsMode::Ascii;
  caller_types("abc\r");
  EXPECT_EQ(door_input_line(4, 15, InputStyle::Password), "abc");
  // Squares go out both while typing and in the closing redraw, while the caller of the function
  // gets the real text. Ascii mode keeps colour codes out of the stream.
  EXPECT_EQ(caller_received(), "    \b\b\b\b\xfe\xfe\xfe  \b\b\b\b\b\xfe\xfe\xfe");
  EXPECT_EQ(screen_row(1), "\xfe\xfe\xfe");
}

TEST_F(InputTest, EditingKeys) {
  struct Case {
    const char* name;
    std::uint8_t max_length;
    InputStyle style;
    const char* typed;
    const char* echoed;  // between the painted field and the final colour
    const char* result;
  };
  // A refused key sends nothing: the d in a full field of 3, or the return after six Phone
  // characters, leaves no trace in the echo. ESC rubs out one character at a time, five for
  // "abcde".
  const Case cases[] = {
      {"ESC erases the whole entry", 10, InputStyle::Plain, "abcde\x1bok\r", "abcde\b \b\b \b\b \b\b \b\b \bok", "ok"},
      {"BS on an empty entry does nothing", 10, InputStyle::Plain, "\b\bx\b\by\r", "x\b \by", "y"},
      {"a full field refuses keys", 3, InputStyle::Plain, "abcd\bxy\r", "abc\b \bx", "abx"},
      {"Phone needs seven characters", 14, InputStyle::Phone, "555123\r4\r", "5551234", "5551234"},
      {"a field of 0 takes nothing", 0, InputStyle::Upper, "ab\r", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_process_state();
    start_remote_session();
    door.graphics_mode = GraphicsMode::Ascii;
    caller_types(c.typed);
    EXPECT_EQ(door_input_line(c.max_length, 7, c.style), c.result);
    std::string painted = std::string(c.max_length, ' ') + std::string(c.max_length, '\b');
    const std::string& sent = caller_received();
    // Stops here if too little was sent, because substr throws when its start lies past the end.
    ASSERT_GE(sent.size(), painted.size());
    EXPECT_EQ(sent.substr(0, painted.size()), painted);
    std::string echoed(c.echoed);
    EXPECT_EQ(sent.substr(painted.size(), echoed.size()), echoed);
    std::size_t length = std::string(c.result).size();
    // One blank more than the rest of the field, then back to its start: width 10 with "ok" gives
    // 9 blanks and 11 backspaces. A field of 0 still gets one of each.
    std::string final_redraw = std::string(c.max_length - length + 1, ' ') + std::string(c.max_length + 1u, '\b') +
                               std::string(c.result);
    EXPECT_EQ(sent.substr(painted.size() + echoed.size()), final_redraw);
  }
}

TEST_F(InputTest, TheLocalKeyComesFirstAndTheCallersWaitsInTheDriver) {
  start_remote_session();
  caller_types("r");
  sysop_types("l");
  // The caller's r was queued first, yet the sysop's l is returned first.
  EXPECT_EQ(door_get_key(), 'l');
  EXPECT_EQ(door_get_key(), 'r');
}

TEST_F(InputTest, AWaitForAKeyIdlesUntilOneComes) {
  start_remote_session();
  caller_types_at(5000, "k");
  EXPECT_EQ(door_get_key(), 'k');
  EXPECT_EQ(vclock_now(), 5000u);
  // The wait has to give up time between looks rather than spin.
  EXPECT_GT(vclock_idle_count(), 0u);
}

TEST_F(InputTest, ALocalSessionReadsTheSysopOnlyWithoutTheDriver) {
  start_local_session();
  EXPECT_FALSE(remote_char_waiting());
  // With no caller, the read returns 0 at once instead of waiting.
  EXPECT_EQ(remote_get_char(), 0);
  sysop_types_at(3000, "Bob\r");
  EXPECT_EQ(door_input_line(20, 15, InputStyle::ProperName), "Bob");
  EXPECT_EQ(vline_driver_calls(), 0u);
}

TEST_F(InputTest, ALostCarrierEndsAWaitForAKey) {
  start_remote_session();
  drop_carrier_at(7000);
  EXPECT_EQ(exit_status_of([] { door_get_key(); }), door_exit_status(kExitCarrierLost));
  // The door ends 500 ms after the carrier drops.
  EXPECT_EQ(vclock_now(), 7000u + 500u);
}

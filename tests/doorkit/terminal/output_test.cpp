// Tests of the output to both screens and to the caller alone.

#include "doorkit/terminal/output.h"

#include <algorithm>
#include <cstring>

#include "doorkit/status.h"
#include "kit_fixture.h"

using OutputTest = KitTest;

TEST_F(OutputTest, ALocalSessionWritesTheScreenOnlyAndNeverCallsTheDriver) {
  start_local_session();
  door_put_line("Hello");
  door_put_text("there");
  door_blank_lines(0);
  EXPECT_EQ(screen_row(1), "Hello");
  EXPECT_EQ(screen_row(2), "there");
  EXPECT_EQ(vline_driver_calls(), 0u);
}

TEST_F(OutputTest, BothSidesGetEachCharacterAndLinesEndLfCr) {
  start_remote_session();
  door_put_text("ab");
  door_put_line("");
  door_blank_lines(2);
  door_put_char('c');
  EXPECT_EQ(caller_received(), "ab\n\r\n\r\n\rc");
  EXPECT_EQ(screen_row(1), "ab");
  EXPECT_EQ(screen_row(4), "c");
  EXPECT_EQ(console_where_y(), 4);
}

TEST_F(OutputTest, TheRemoteLayerReachesTheCallerAloneAndEndsLinesLfCr) {
  start_remote_session();
  remote_put_line("\x1b[2J");
  remote_put_text("ab");
  remote_put_line("");
  EXPECT_EQ(caller_received(), "\x1b[2J\n\rab\n\r");
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 1);

  // A local session has no caller: nothing goes anywhere.
  reset_process_state();
  start_local_session();
  remote_put_line("ab");
  EXPECT_EQ(vline_driver_calls(), 0u);
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(OutputTest, BellReachesTheCallerButLeavesTheLocalScreenAlone) {
  start_remote_session();
  door_put_text("ab");
  door_put_char(7);
  EXPECT_EQ(caller_received(), "ab\x07");
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(screen_row(1), "ab");
}

TEST_F(OutputTest, TheStatusLineIsRedrawnWhenTheCursorComesHome) {
  start_local_session();
  door.status_prefix = std::string(56, '=');
  console_set_window(1, 1, 80, 24);
  auto wipe_status = [] { console_put_cell(25, 1, 'x', 0x07); };
  auto status_redrawn = [] { return console.cell(25, 1).ch == '=' && console.cell(25, 1).attr == 0x70; };

  wipe_status();
  door_put_text("abc\r");
  EXPECT_TRUE(status_redrawn()) << "CR on row 1";

  wipe_status();
  door_put_text("a\x08");
  EXPECT_TRUE(status_redrawn()) << "BS from column 2 of row 1";

  door_put_text("\n");
  wipe_status();
  door_put_text("abc\r");
  EXPECT_FALSE(status_redrawn()) << "CR on row 2";
}

TEST_F(OutputTest, WaitingForRoomKeepsTheWatchdogServingTimeAndSysopKeys) {
  start_remote_session(60);
  vline().output_capacity = 0;  // a stalled line: the driver never has room
  drop_carrier_at(3 * 60000 + 1000);
  EXPECT_EQ(exit_status_of([] { door_put_char('x'); }), door_exit_status(kExitCarrierLost));
  EXPECT_EQ(door.time_left, 57);
  EXPECT_EQ(caller_received(), "");

  reset_process_state();
  start_remote_session();
  vline().output_capacity = 0;
  sysop_presses_at(5000, kScanAltH);
  drop_carrier_at(5050);  // the modem hangs up when DTR drops
  EXPECT_EQ(exit_status_of([] { remote_put_char('x'); }), door_exit_status(kExitSysopHungUp));
  ASSERT_FALSE(vline().dtr_history.empty());
  EXPECT_EQ(vline().dtr_history.front().at_ms, 5000u);
}

TEST_F(OutputTest, ACarrierLostWhileWaitingForRoomEndsTheDoorUnlessTolerated) {
  start_remote_session();
  vline().output_capacity = 0;
  drop_carrier_at(2000);
  EXPECT_EQ(exit_status_of([] { remote_put_char('x'); }), door_exit_status(kExitCarrierLost));
  EXPECT_TRUE(local_screen_showed("CARRIER LOST. Program Exiting."));

  reset_process_state();
  start_remote_session();
  door.carrier_check_suspended = true;
  vline().output_capacity = 1;
  vline().bps = 1;  // ten seconds a byte
  remote_put_char('a');
  drop_carrier_at(2000);
  // The wait for room ends on the carrier; the character still goes to the
  // driver, and the next finds no carrier and is skipped.
  remote_put_char('b');
  EXPECT_EQ(vclock_now(), 10000u);
  remote_put_char('c');
  EXPECT_EQ(caller_received(), "ab");
}

// Between two pieces of output the door waits (a pause), and the sysop's
// Alt-H comes meanwhile: the next character, to the caller alone or to both
// screens, takes the watchdog's steps first and ends the door before it
// goes, on a line with room as on one without.
TEST_F(OutputTest, AKeyThatCameDuringAPauseIsTakenBeforeTheNextCharacter) {
  for (bool both_screens : {false, true}) {
    SCOPED_TRACE(both_screens ? "both screens" : "caller alone");
    reset_process_state();
    start_remote_session();
    sysop_presses_at(vclock_now() + 100, kScanAltH);
    door_put_text("ab");
    clock_delay_ms(200);
    EXPECT_EQ(exit_status_of([&] { both_screens ? door_put_char('c') : remote_put_char('c'); }),
              door_exit_status(kExitSysopHungUp));
    EXPECT_EQ(caller_received().substr(0, 3), "ab+");
  }
}

// A long text on a line slower than the door: the driver holds 256 bytes
// and the line takes one every 5 ms at 2400 bps, so the door hands the
// driver a byte each time one has gone. The carrier drops at 1003 ms: the
// 200th byte has gone at 1000 ms and the door has handed over 256 + 200; the
// next wait ends on the drop, and the watchdog ends the door there, whether
// the text goes to the caller alone or to both screens. Alt-H at 777 ms ends
// it likewise: 155 bytes have gone by then, and 256 + 155 were handed over;
// at 775 ms, as the 155th goes, the wait for room ends on the key as well,
// and the byte that room was for is not handed over.
TEST_F(OutputTest, ALongTextEndsTheDoorAfterTheCharacterWhereTheLineDropped) {
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + " of a long text\n\r";
  struct Case {
    const char* what;
    bool both_screens;
    bool hang_up;  ///< the sysop presses Alt-H instead
    std::uint64_t at_ms;
    std::size_t handed_over;
    int status;
  };
  const Case cases[] = {
      {"carrier lost, caller alone", false, false, 1003, 456, door_exit_status(kExitCarrierLost)},
      {"carrier lost, both screens", true, false, 1003, 456, door_exit_status(kExitCarrierLost)},
      {"sysop hangs up, caller alone", false, true, 777, 411, door_exit_status(kExitSysopHungUp)},
      {"sysop hangs up, both screens", true, true, 777, 411, door_exit_status(kExitSysopHungUp)},
      {"sysop hangs up as a byte goes, caller alone", false, true, 775, 410, door_exit_status(kExitSysopHungUp)},
      {"sysop hangs up as a byte goes, both screens", true, true, 775, 410, door_exit_status(kExitSysopHungUp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_process_state();
    start_clock_at(20, 10);
    start_remote_session();
    vline().bps = 2400;
    if (c.hang_up) {
      sysop_presses_at(c.at_ms, kScanAltH);
    } else {
      drop_carrier_at(c.at_ms);
    }
    EXPECT_EQ(exit_status_of([&] { c.both_screens ? door_put_text(text) : remote_put_text(text); }), c.status);
    // The text up to that byte, then nothing of it (a hang-up's own "+++").
    const std::string& sent = caller_received();
    EXPECT_EQ(sent.substr(0, c.handed_over), text.substr(0, c.handed_over));
    EXPECT_EQ(sent.substr(c.handed_over, 3), c.hang_up ? "+++" : "") << sent.size();
    if (c.both_screens) {
      EXPECT_TRUE(local_screen_showed(text.substr(0, c.handed_over + 1)));
      EXPECT_FALSE(local_screen_showed(text.substr(0, c.handed_over + 2)));
    }
  }
}

// A text to both screens goes in runs where nothing can happen between its
// characters; what the caller, the local screen and the status line get,
// and when, is what they get a character at a time: on a line that takes
// everything at once and on one slower than the door, with the cursor
// coming home (the status line redrawn) inside the text, bells, backspaces
// and a window of one row.
TEST_F(OutputTest, TextToBothScreensEndsAsTextACharacterAtATime) {
  std::string page;
  for (int i = 0; page.size() < 3000; ++i) page += "line " + std::to_string(i) + " of a page\a\n\r";
  struct Case {
    const char* what;
    std::string text;
    int window_bottom;
    std::uint32_t bps;
  };
  const Case cases[] = {
      {"a page on a fast line", page, 24, 0},
      {"a page on a slow line", page, 24, 2400},
      {"home on row 1, fast", "abc\rdef\a\a\bxy\r\n\rmore\r" + std::string(90, 'z') + "\r", 24, 0},
      {"home on row 1, slow", "abc\rdef\a\a\bxy\r\n\rmore\r" + std::string(90, 'z') + "\r", 24, 2400},
      {"a window of one row", "one\rtwo\n\rthree " + page.substr(0, 500), 1, 2400},
  };
  struct Seen {
    std::string caller, transcript, status;
    ConsoleModel model;
    std::uint64_t ended_at;
    int redraws;
  };
  auto run = [](const Case& c, bool whole) {
    reset_process_state();
    start_clock_at(20, 10);
    start_remote_session();
    vline().bps = c.bps;
    door.status_prefix = std::string(56, '=');
    console_set_window(1, 1, 80, c.window_bottom);
    // Each redraw of the status line puts its prefix back in row 25.
    int redraws = 0;
    auto wipe = [] { console_put_cell(25, 1, 'x', 0x07); };
    wipe();
    for (std::size_t i = 0; i < c.text.size();) {
      std::size_t n = std::min<std::size_t>(c.text.size() - i, 7);
      if (whole) {
        door_put_text(std::string_view(c.text).substr(i, n));
      } else {
        for (std::size_t k = i; k < i + n; ++k) door_put_char(static_cast<std::uint8_t>(c.text[k]));
      }
      if (console.cell(25, 1).ch == '=') ++redraws, wipe();
      i += n;
    }
    return Seen{caller_received(), console_transcript(), std::string(console_row_text(25)), console,
                vclock_now(), redraws};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen whole = run(c, true), single = run(c, false);
    EXPECT_EQ(whole.caller, single.caller);
    EXPECT_EQ(whole.caller, c.text);
    EXPECT_EQ(whole.transcript, single.transcript);
    EXPECT_TRUE(console_same_cells(whole.model, single.model));
    EXPECT_EQ(whole.model.cursor_x, single.model.cursor_x);
    EXPECT_EQ(whole.model.cursor_y, single.model.cursor_y);
    EXPECT_EQ(whole.ended_at, single.ended_at);
    EXPECT_EQ(whole.redraws, single.redraws);
  }
}

// Tests of the status line and the time limit.

#include "doorkit/status.h"
#include "doorkit/watchdog.h"

#include "kit_fixture.h"

using StatusLineTest = KitTest;
using TimeLimitTest = KitTest;

namespace {

// Checks the 80-column status line in row 25 and the minute countdown behind it, both on the
// virtual clock. The row cases open a door for a given caller and compare the whole row; the time
// cases move the clock and call time_tick or watch_carrier, which take minutes off and end the
// door when none are left.
std::string blanks(std::size_t n) { return std::string(n, ' '); }
// A string rather than a character, so that it joins with the literals around it by +.
const std::string B(1, kBar);

}  // namespace

TEST_F(StatusLineTest, ShowsNodeNameRateDoorTimeTaskerAndMemoryIn80Columns) {
  struct Case {
    const char* name;
    BoardCaller caller;
    std::string door_name;
    std::uint32_t free_bytes;
    std::string row;
  };
  // The widths add up to 80: node 2, name 15, rate 5, door name 30, this label 12 with its own
  // bars, minutes 5, tasker 2, memory 4, and five single bars.
  const std::string label = B + blanks(10) + B;  // 57-67: the empty label
  // A door name is centred in 30 columns with the odd blank on the left: ZEMBO leaves 25, split 13
  // and 12. Node 10 shows as ':', the character ten places after '0'. Memory counts in thousands,
  // so 999 bytes leave the figure blank, and whatever passes column 80 is cut, as the k is after
  // 12345 minutes.
  const Case cases[] = {
      {"local", {0, 0, 1, "John Smith", 60, true}, "ZEMBO", 512000,
       " 1" + B + "John Smith     " + B + "Local" + B + blanks(13) + "ZEMBO" + blanks(12) + label + "  60 " + B + "DS" + B + "512k"},
      {"node 10, long name, no door name", {0, 2400, 10, "Alexander Hamilton X", 60, true}, "", 512000,
       " :" + B + "Alexander Hamil" + B + " 2400" + B + blanks(30) + label + "  60 " + B + "DS" + B + "512k"},
      {"door name of 29", {0, 300, 2, "Al", 5, true}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ123", 64000,
       " 2" + B + "Al" + blanks(13) + B + "  300" + B + " ABCDEFGHIJKLMNOPQRSTUVWXYZ123" + label + "   5 " + B + "DS" + B + " 64k"},
      {"door name of 35", {0, 19200, 3, "Al", 999, true}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789", 1000,
       " 3" + B + "Al" + blanks(13) + B + "19200" + B + "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234" + label + " 999 " + B + "DS" + B + "  1k"},
      {"five-digit minutes push the k out", {0, 0, 1, "Al", 12345, true}, "ZEMBO", 512000,
       " 1" + B + "Al" + blanks(13) + B + "Local" + B + blanks(13) + "ZEMBO" + blanks(12) + label + "12345 " + B + "DS" + B + "512"},
      {"under 1000 bytes free", {0, 0, 1, "Al", 60, true}, "ZEMBO", 999,
       " 1" + B + "Al" + blanks(13) + B + "Local" + B + blanks(13) + "ZEMBO" + blanks(12) + label + "  60 " + B + "DS" + B + blanks(4)},
      {"a four-digit memory figure", {0, 0, 1, "Al", 60, true}, "ZEMBO", 1500000,
       " 1" + B + "Al" + blanks(13) + B + "Local" + B + blanks(13) + "ZEMBO" + blanks(12) + label + "  60 " + B + "DS" + B + "1500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_process_state();
    // Set before the door opens, so that the row drawn then already shows this figure.
    vmachine_set_free_memory(c.free_bytes);
    open_door_for(c.caller, c.door_name);
    ASSERT_EQ(c.row.size(), 80u);
    EXPECT_EQ(std::string(console_row_text(25)), c.row);
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(console.cell(25, column).attr, 0x70) << column;
  }
}

TEST_F(StatusLineTest, IsWrittenWithoutMovingTheCursorOrSendingAnything) {
  start_clock_at(0);
  open_door_for({0, 2400, 1, "Al", 60, true});
  door_put_text("ab");
  // Drops the "ab" already sent; anything received after this would come from drawing the status
  // line.
  forget_caller_output();
  draw_status_line();
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(caller_received_new(), "");
}

TEST_F(TimeLimitTest, AMinuteComesOffWhenTheClockMinuteChangesNotAfterSixtyMinutes) {
  // Ten seconds before the hour: the first minute goes after 10 s, since the minute number changes
  // from 59 to 0. A full hour later the number is 0 again, so that tick takes nothing.
  start_clock_at(59, 50);
  start_local_session(30);
  time_tick();
  EXPECT_EQ(door.time_left, 30);
  clock_delay_ms(10000);  // 59 to 0
  time_tick();
  EXPECT_EQ(door.time_left, 29);
  EXPECT_THAT(screen_row(25), HasSubstr("  29 "));
  clock_delay_ms(3600000);
  time_tick();
  EXPECT_EQ(door.time_left, 29);
}

TEST_F(TimeLimitTest, RunningOutTellsBothSidesAndEndsWith1009) {
  // Thirty seconds on, the clock enters minute 11, which takes the only minute left.
  start_clock_at(10, 30);
  start_remote_session(1);
  clock_delay_ms(30000);
  EXPECT_EQ(exit_status_of(time_tick), door_exit_status(kExitTimeUp));
  EXPECT_EQ(door.time_left, 0);  // the nested ticks of the message took nothing
  EXPECT_EQ(caller_received(), "\n\r\n\r" + ansi_colour("1;40;31") +
                                   "Sorry, you have exceeded your time limit for today.\n\r");
  EXPECT_TRUE(local_screen_showed("Sorry, you have exceeded your time limit for today."));
  // Ending the door takes 3500 ms of clock time on top of the 30 s waited.
  EXPECT_EQ(vclock_now(), 30000u + 3000u + 500u);
}

TEST_F(TimeLimitTest, CarrierLostAtTheTimeOutEndsWith1009) {
  start_clock_at(10, 30);
  start_remote_session(1);
  // The lost carrier and the used-up time are both there when watch_carrier runs. The time-out
  // decides the exit status and the local message, and the caller gets nothing.
  drop_carrier();
  clock_delay_ms(30000);
  EXPECT_EQ(exit_status_of([] { watch_carrier(); }), door_exit_status(kExitTimeUp));
  EXPECT_EQ(caller_received(), "");
  EXPECT_TRUE(local_screen_showed("Sorry, you have exceeded"));
  EXPECT_FALSE(local_screen_showed("CARRIER LOST"));
}

// Starting from 0, a minute change neither takes the count below zero nor ends the door: time_tick
// returns.
TEST_F(TimeLimitTest, NoMinutesLeftStaysAtZero) {
  start_clock_at(10);
  start_local_session(0);
  clock_delay_ms(60000);
  time_tick();
  EXPECT_EQ(door.time_left, 0);
}

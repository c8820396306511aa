// Tests of the sysop's keys and the chat.

#include "doorkit/sysop.h"

#include "kit_fixture.h"

using SysopKeysTest = KitTest;
using SysopChatTest = KitTest;

namespace {

// Drives the sysop's keyboard through poll_local_keyboard: ordinary keys, the arrows that change
// the time, Alt-H to hang up and Alt-C to chat. Keys and caller bytes are queued at virtual times
// before the poll, because a chat runs inside that one call until ESC or a hang-up ends it. The
// results are read from the bytes the caller received, the local screen, the clock and the global
// door.
std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Complete colour sequences as the caller receives them, each starting with a reset so that it
// does not depend on the colour before it.
const std::string kRed = "\x1b[0;1;40;31m";
const std::string kCyan = "\x1b[0;40;36m";
const std::string kYellow = "\x1b[0;1;40;33m";
const std::string kGrey = "\x1b[0;40;37m";
const std::string kChatStart = kRed + "\n\r\n\rSysop chat started.\n\r\n\r";
const std::string kChatEnd = kRed + "\n\r\n\rSysop chat ended.\n\r\n\r\b" + kGrey;

// What the caller received between the chat's opening and closing texts.
std::string chat_body() {
  const std::string& all = caller_received();
  std::size_t start = all.find(kChatStart);
  // Searched from the end, while the opening is searched from the start, so the body spans
  // everything between the outermost pair.
  std::size_t end = all.rfind(kChatEnd);
  // A readable marker instead of an empty string, which a chat without any text would also give.
  if (start == std::string::npos || end == std::string::npos || end < start) return "<no whole chat>";
  return all.substr(start + kChatStart.size(), end - start - kChatStart.size());
}

}  // namespace

TEST_F(SysopKeysTest, AnOrdinaryKeyIsReportedAndLeftWaiting) {
  start_local_session();
  sysop_types("a");
  EXPECT_TRUE(poll_local_keyboard());
  // The second poll reports the key again, since the first did not take it out of the keyboard.
  EXPECT_TRUE(poll_local_keyboard());
  EXPECT_EQ(vkeyboard_pending(), 1u);
}

TEST_F(SysopKeysTest, ArrowsGiveOrTakeAMinute) {
  struct Case {
    std::uint8_t scan;
    std::uint16_t before;
    bool enforced;
    std::uint16_t after;
  };
  // The up arrow stops adding at 1000 but does not pull a higher value down: 1200 stays 1200. The
  // down arrow may reach 0 here because that row does not enforce the limit; from 0 it changes
  // nothing.
  const Case cases[] = {
      {kScanUp, 999, true, 1000}, {kScanUp, 1000, true, 1000}, {kScanUp, 1200, true, 1200},
      {kScanUp, 0, true, 1},      {kScanDown, 5, true, 4},     {kScanDown, 1, false, 0},
      {kScanDown, 0, true, 0},    {0x3B, 5, true, 5},  // F1: taken, no effect
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.scan) << " at " << c.before);
    reset_process_state();
    start_clock_at(20, 30);
    start_local_session(c.before);
    door.time_limit_enforced = c.enforced;
    sysop_presses(c.scan);
    EXPECT_FALSE(poll_local_keyboard());
    EXPECT_EQ(door.time_left, c.after);
    EXPECT_EQ(door.last_minute, 20);
    EXPECT_EQ(vkeyboard_pending(), 0u);
  }
}

TEST_F(SysopKeysTest, DownToZeroUnderTheLimitIsATimeOut) {
  // The limit is enforced here, so the step from 1 to 0 ends the door at once instead of waiting
  // for the next minute.
  start_local_session(1);
  sysop_presses(kScanDown);
  EXPECT_EQ(exit_status_of([] { poll_local_keyboard(); }), door_exit_status(kExitTimeUp));
  EXPECT_TRUE(local_screen_showed("Sorry, you have exceeded your time limit for today."));
}

TEST_F(SysopKeysTest, AltHEndsTheDoorWith1010EvenInALocalSession) {
  start_local_session();
  sysop_presses(kScanAltH);
  EXPECT_EQ(exit_status_of([] { poll_local_keyboard(); }), door_exit_status(kExitSysopHungUp));
  EXPECT_EQ(vline_driver_calls(), 0u);
}

TEST_F(SysopKeysTest, AltCIsIgnoredWhileChatIsNotAllowed) {
  start_remote_session();
  door.chat_allowed = false;
  sysop_presses(kScanAltC);
  // False means that no key is left to read: Alt-C was taken without starting a chat.
  EXPECT_FALSE(poll_local_keyboard());
  EXPECT_EQ(caller_received(), "");
}

TEST_F(SysopChatTest, BothSidesTypeCallerFirstWithLineFeedsAfterReturns) {
  start_remote_session();
  sysop_presses(kScanAltC);
  caller_types_at(1000, "a\r");
  sysop_types_at(1000, "b\r");
  sysop_types_at(2000, "\x1b");
  EXPECT_FALSE(poll_local_keyboard());
  // Each turn echoes the caller's character before the sysop's, with a colour change between them.
  // The line feeds for the two returns follow once both returns are out.
  EXPECT_EQ(caller_received(), kChatStart + kCyan + "a" + kYellow + "b" + kCyan + "\r" + kYellow + "\r\n\n" + kChatEnd);
  EXPECT_TRUE(local_screen_showed("ab"));
  // ESC comes at 2000 ms, and closing the chat takes another 500 ms.
  EXPECT_EQ(vclock_now(), 2500u);
}

TEST_F(SysopChatTest, ShowsOnlyPrintableTextAndOneRuboutForTwoBackspaces) {
  start_remote_session();
  sysop_presses(kScanAltC);
  // Of these bytes only the backspace and 0x7F have an effect. The caller's ESC does not end the
  // chat, as the x sent a second later still shows.
  caller_types_at(1000, "\b\x80\xff\x1b\x7f\x01");
  sysop_types_at(1000, "\b");
  caller_types_at(2000, "x");
  sysop_types_at(2000, "\x1b");  // ends the chat after the caller's x
  poll_local_keyboard();
  EXPECT_EQ(chat_body(), "\b \b" + kCyan + "\x7f" + kCyan + "x");
}

TEST_F(SysopChatTest, TheTimeComesBackAndCannotRunOutMeanwhile) {
  start_clock_at(0);
  // The count inside the chat runs 2, 1, back to 2 with the up arrow, then 1 and 0, without a
  // time-out. Afterwards the 2 from before the chat returns, so the minute added meanwhile does
  // not count either.
  start_remote_session(2);
  sysop_presses(kScanAltC);
  sysop_presses_at(60000 + 1000, kScanUp);
  sysop_presses_at(60000 + 2000, kScanAltC);  // no chat inside a chat
  sysop_types_at(4 * 60000, "\x1b");
  poll_local_keyboard();
  EXPECT_EQ(door.time_left, 2);
  EXPECT_TRUE(door.time_limit_enforced);
  EXPECT_TRUE(door.chat_allowed);
  EXPECT_EQ(count_of(caller_received(), "Sysop chat started."), 1u);
  // The status line last showed the time at the chat's final tick.
  EXPECT_THAT(screen_row(25), HasSubstr("   0 "));
}

TEST_F(SysopChatTest, AltHHangsUpFromInsideAChat) {
  start_remote_session();
  sysop_presses(kScanAltC);
  sysop_presses_at(1000, kScanAltH);
  // The carrier falls 50 ms after Alt-H, yet the exit status is that of the hang-up, not of a lost
  // carrier.
  drop_carrier_at(1050);
  EXPECT_EQ(exit_status_of([] { poll_local_keyboard(); }), door_exit_status(kExitSysopHungUp));
}

TEST_F(SysopChatTest, ALocalChatHasOnlyTheSysop) {
  start_local_session();
  sysop_presses(kScanAltC);
  // ESC follows the text in the same burst, so "hi" has to be shown before the chat ends.
  sysop_types_at(500, "hi\x1b");
  poll_local_keyboard();
  EXPECT_TRUE(local_screen_showed("Sysop chat started.\n\r\n\rhi"));
  EXPECT_EQ(vline_driver_calls(), 0u);
}

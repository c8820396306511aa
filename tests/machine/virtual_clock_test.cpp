// Tests of the virtual clock and the scripted keyboard.

#include "door_test.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

using VirtualClockTest = DoorTest;

TEST_F(VirtualClockTest, DelaysMoveTimeAndTheMinuteFollowsTheWallClock) {
  // The wall clock starts at 3,599,000 ms while clock_now_ms counts from zero at the reset, so
  // 1,000 ms later the minute wraps from 59 to 0.
  vclock_reset(59 * 60000 + 59000);  // 12:59:59
  EXPECT_EQ(clock_minute(), 59);
  clock_delay_ms(1000);
  EXPECT_EQ(clock_now_ms(), 1000u);
  EXPECT_EQ(clock_minute(), 0);
  clock_delay_ms(3600000);
  EXPECT_EQ(clock_minute(), 0);
}

TEST_F(VirtualClockTest, IdleWaitsForTheNextKeyOrMinute) {
  vclock_reset(10000);
  vkeyboard_press(2500, 'x');
  KeyPeek key;
  EXPECT_FALSE(keyboard_peek(&key));
  clock_idle();
  EXPECT_EQ(clock_now_ms(), 2500u);
  ASSERT_TRUE(keyboard_peek(&key));
  EXPECT_EQ(key.char_code, 'x');
  EXPECT_EQ(keyboard_read(), 'x');
  clock_idle();  // nothing scheduled: the minute turning over is the next event
  // Elapsed time: the reset put the wall clock 10,000 ms into a minute, so the turn comes 60,000 -
  // 10,000 ms later.
  EXPECT_EQ(clock_now_ms(), 50000u);
}

TEST_F(VirtualClockTest, ExtendedKeysTakeTwoReads) {
  vkeyboard_press(0, 0, kScanAltH);
  vkeyboard_press(0, 'a');
  KeyPeek key;
  // Peeking gives both codes at once and takes nothing, whereas reading gives 0 first and the scan
  // code on the next call.
  ASSERT_TRUE(keyboard_peek(&key));
  EXPECT_EQ(key.char_code, 0);
  EXPECT_EQ(key.scan_code, kScanAltH);
  EXPECT_EQ(keyboard_read(), 0);
  EXPECT_EQ(keyboard_read(), kScanAltH);
  EXPECT_EQ(keyboard_read(), 'a');
  EXPECT_EQ(vkeyboard_pending(), 0u);
}

TEST_F(VirtualClockTest, AWaitThatNeverEndsFailsInsteadOfHanging) {
  vclock_set_limit(5 * 60000);
  // No key is scheduled, so the read runs virtual time up to the limit and throws.
  EXPECT_THROW(keyboard_read(), VirtualTimeLimit);
}

TEST_F(VirtualClockTest, ProcessEndCarriesTheLowEightBits) {
  // 1001 is 3 * 256 + 233, so 233 is left.
  EXPECT_EQ(exit_status_of([] { machine_exit(1001); }), 233);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
}

TEST_F(VirtualClockTest, CheckedFailureReportsOnTheConsoleAndEndsWithTheError) {
  EXPECT_EQ(exit_status_of([] { fail_checked_io(106, "configuration line 4"); }), 106);
  EXPECT_EQ(screen_row(1), "Runtime error 106 at configuration line 4.");
}

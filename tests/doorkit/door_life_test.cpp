// Tests of the door's start-up, the carrier watchdog and the door's close.

#include "doorkit/call_record.h"
#include "doorkit/door.h"
#include "doorkit/watchdog.h"

#include "kit_fixture.h"

using DoorStartTest = KitTest;
using DoorEndTest = KitTest;
using WatchdogTest = KitTest;

namespace {

std::size_t banners_shown() {
  const std::string& all = console_transcript();
  std::size_t n = 0;
  for (std::size_t at = all.find("GATEFORGE"); at != std::string::npos; at = all.find("GATEFORGE", at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(DoorStartTest, ALocalDoorShowsTheBannerTwiceAndTheStatusLineWithoutTheDriver) {
  vline(0).driver_present = false;
  open_door_for({0, 0, 1, "Al", 60, true});
  EXPECT_EQ(screen_row(1), "GATEFORGE 3.00\xe1, Door Creation Software");
  EXPECT_NE(screen_row(2), "");
  EXPECT_EQ(screen_row(3), "");
  EXPECT_EQ(console_where_y(), 4);
  EXPECT_EQ(console.win_top, 1);
  EXPECT_EQ(console.win_bottom, 24);
  EXPECT_EQ(screen_row(25).substr(0, 2), " 1");
  EXPECT_EQ(banners_shown(), 2u);
  EXPECT_EQ(vline_driver_calls(), 0u);
}

TEST_F(DoorStartTest, NoDriverEndsWith1002AfterItsMessageAndThreeSeconds) {
  vline(0).driver_present = false;
  EXPECT_EQ(exit_status_of([this] { open_door_for({0, 2400, 1, "Al", 60, true}); }), door_exit_status(kExitNoDriver));
  EXPECT_TRUE(local_screen_showed("Fossil Driver not loaded or requested port is unavailable\r\n"));
  EXPECT_EQ(vclock_now(), 3000u);
  EXPECT_EQ(vline(0).deinits, 0);
  EXPECT_EQ(console.win_bottom, 24);  // no door_close: the window stays
  EXPECT_EQ(screen_row(25), "");
}

TEST_F(DoorStartTest, APortsRefusalIsTheCauseAndTheSecondLine) {
  // The port's own reason when it gives one; an earlier refusal noted by
  // another part (the sysop's log file, say) is never taken for it.
  struct Case {
    const char* what;
    IoStatus refusal;
    bool earlier_note;
    std::string cause;
  };
  const Case cases[] = {
      {"a reason with the holder's pid", {kIoAccessDenied, "Device or resource busy (locked by pid 812)"}, false,
       "virtual:COM1: Device or resource busy (locked by pid 812)"},
      {"a reason, after another part's refusal", {kIoRefused, "its lock /run/lock/LCK..ttyS0 is not a lock file"},
       true, "virtual:COM1: its lock /run/lock/LCK..ttyS0 is not a lock file"},
      {"no reason", {}, false, "virtual:COM1: no serial driver for the port"},
      {"no reason, after another part's refusal", {}, true, "virtual:COM1: no serial driver for the port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_process_state();
    vline(0).driver_present = false;
    vline(0).refusal = c.refusal;
    if (c.earlier_note) log_note_failure("/bbs/zembo.log", "Permission denied");
    EXPECT_EQ(exit_status_of([this] { open_door_for({0, 2400, 1, "Al", 60, true}); }),
              door_exit_status(kExitNoDriver));
    EXPECT_EQ(call_record_get("cause"), c.cause);
    EXPECT_TRUE(local_screen_showed("Fossil Driver not loaded or requested port is unavailable\r\n" + c.cause +
                                    "\r\n"));
  }
}

TEST_F(DoorStartTest, ADriverBelowFunction27EndsWith1003ShowingItsRevision) {
  vline(0).max_function = 26;
  vline(0).revision = 9;
  EXPECT_EQ(exit_status_of([this] { open_door_for({0, 2400, 1, "Al", 60, true}); }),
            door_exit_status(kExitDriverTooOld));
  EXPECT_TRUE(local_screen_showed("Revision 5 type Fossil Driver is required.\r\nCurrent Fossil is Revision 9\r\n"));
  EXPECT_EQ(vclock_now(), 3000u);
  EXPECT_EQ(vline(0).deinits, 0);
  EXPECT_EQ(vline(0).flow_control_mask, -1);
}

TEST_F(DoorStartTest, AnAcceptedDriverGetsFlowControlByTheRate) {
  struct Case {
    std::uint16_t baud;
    std::uint8_t max_function;
    int mask;
  };
  const Case cases[] = {{300, 27, 1}, {9599, 27, 1}, {9600, 27, 2}, {38400, 0x1C, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    reset_process_state();
    vline(1).max_function = c.max_function;
    vline(1).revision = 0;  // only the function count decides
    open_door_for({1, c.baud, 1, "Al", 60, true});
    EXPECT_EQ(vline(1).inits, 1);
    EXPECT_TRUE(vline(1).taken);
    EXPECT_EQ(vline(1).flow_control_mask, c.mask);
    EXPECT_EQ(door.fossil_max_function, c.max_function);
    EXPECT_EQ(caller_received(), "");  // the caller sees nothing of the start-up
  }
}

TEST_F(DoorEndTest, CloseDrainsWaitsReleasesThePortAndClearsTheWholeScreen) {
  open_door_for({0, 2400, 1, "Al", 60, true});
  vline().bps = 2400;
  door_put_text("0123456789");
  console_set_attr(0x9E);
  door.exit_code = kExitCarrierLost;
  std::uint64_t start = vclock_now();
  EXPECT_EQ(exit_status_of(door_close), door_exit_status(kExitCarrierLost));
  EXPECT_EQ(vclock_now() - start, 50u + 500u);
  EXPECT_EQ(vline_take_sent(), "0123456789");
  EXPECT_EQ(vline().deinits, 1);
  EXPECT_EQ(console.win_bottom, 25);
  EXPECT_EQ(screen_row(25), "");
  EXPECT_EQ(console_attr(), 0x1F);
}

TEST_F(DoorEndTest, CloseWithoutCarrierOrInALocalSession) {
  open_door_for({0, 2400, 1, "Al", 60, true});
  vline().hold = true;
  door_put_text("stuck");
  drop_carrier();
  EXPECT_EQ(exit_status_of(door_close), 0);
  EXPECT_EQ(vline().deinits, 1);

  reset_process_state();
  open_door_for({0, 0, 1, "Al", 60, true});
  door.exit_code = 0;
  EXPECT_EQ(exit_status_of(door_close), 0);
  EXPECT_EQ(vclock_now(), 500u);
  EXPECT_EQ(vline_driver_calls(), 0u);
}

TEST_F(WatchdogTest, ALostCarrierEndsTheDoorWith1001UnlessSuspended) {
  start_remote_session();
  drop_carrier();
  door.carrier_check_suspended = true;
  EXPECT_TRUE(watch_carrier());
  door.carrier_check_suspended = false;
  EXPECT_EQ(exit_status_of([] { watch_carrier(); }), door_exit_status(kExitCarrierLost));
  EXPECT_TRUE(local_screen_showed("CARRIER LOST. Program Exiting.\r\n"));
  EXPECT_EQ(caller_received(), "");
}

TEST_F(WatchdogTest, ALocalSessionStillCountsMinutesAndServesTheSysop) {
  start_clock_at(5, 59);
  start_local_session(10);
  sysop_presses(kScanUp);
  clock_delay_ms(1000);
  EXPECT_TRUE(watch_carrier());
  EXPECT_EQ(door.time_left, 10);  // the tick took one, the key gave it back
  EXPECT_EQ(vkeyboard_pending(), 0u);
}

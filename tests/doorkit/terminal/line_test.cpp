// Tests of the modem line control: draining, purging, hanging up and modem commands.

#include "doorkit/terminal/line.h"

#include <vector>

#include "kit_fixture.h"

using LineTest = KitTest;

namespace {

// Checks line control against a virtual modem line that records DTR changes, purges and bytes
// sent, each on a virtual clock. Carrier drops are scheduled before the call under test, since
// hang_up and wait_output_drained run the clock forward themselves. A recorded DTR change is
// reduced to its time and level for comparison.
struct Dtr {
  std::uint64_t at_ms;
  bool raised;
  bool operator==(const Dtr&) const = default;
};

std::vector<Dtr> dtr_changes() {
  std::vector<Dtr> changes;
  for (const DtrChange& c : vline().dtr_history) changes.push_back(Dtr{c.at_ms, c.raised});
  return changes;
}

}  // namespace

TEST_F(LineTest, ALocalSessionIsSilent) {
  start_local_session();
  EXPECT_FALSE(carrier_present());
  wait_output_drained();
  purge_input();
  // With no line there is nothing to drop, so this counts as success, and the clock stays at 0.
  EXPECT_TRUE(hang_up());
  send_modem_command("ATH0");
  EXPECT_EQ(vline_driver_calls(), 0u);
  EXPECT_EQ(vclock_now(), 0u);
}

TEST_F(LineTest, HangUpStopsCyclingDtrOnceTheCarrierIsGone) {
  start_remote_session();
  drop_carrier_at(50);
  EXPECT_TRUE(hang_up());
  // The carrier is gone at 50 ms, but the cycle under way is finished: DTR rises at 100 and the
  // call returns at 200, without a second cycle.
  EXPECT_EQ(dtr_changes(), (std::vector<Dtr>{{0, false}, {100, true}}));
  EXPECT_EQ(vclock_now(), 200u);
  EXPECT_EQ(caller_received(), "");
}

TEST_F(LineTest, HangUpOnAModemThatIgnoresDtrEscapesAndSendsAth) {
  start_remote_session();
  EXPECT_FALSE(hang_up());
  // Four cycles, each low and then high for 100, 200, 300 and 400 ms, make 2000 ms. The escape and
  // ATH add 4500 ms.
  EXPECT_EQ(dtr_changes(), (std::vector<Dtr>{{0, false}, {100, true}, {200, false}, {400, true},
                                             {600, false}, {900, true}, {1200, false}, {1600, true}}));
  EXPECT_EQ(caller_received(), "+++ATH\n\r");
  EXPECT_EQ(screen_row(1), "+++ATH");
  EXPECT_EQ(vclock_now(), 2000u + 4500u);
}

TEST_F(LineTest, HangUpSucceedsWhenTheEscapeBringsTheCarrierDown) {
  start_remote_session();
  drop_carrier_at(3700);  // between "+++" (3500) and "ATH" (5000)
  EXPECT_TRUE(hang_up());
  EXPECT_EQ(caller_received(), "+++");
  EXPECT_TRUE(local_screen_showed("+++ATH"));  // shown locally, not sent
  // The same 6500 ms as without a carrier drop: the escape sequence runs its full course.
  EXPECT_EQ(vclock_now(), 6500u);
}

TEST_F(LineTest, OutputDrainsOnTheLineAndALostCarrierDiscardsTheRest) {
  start_remote_session();
  vline().bps = 2400;  // 5 ms a byte
  door_put_text("0123456789");
  wait_output_drained();
  EXPECT_EQ(vclock_now(), 50u);
  EXPECT_EQ(vline_take_sent(), "0123456789");

  // Held output never leaves by itself, so only the carrier drop at 1000 ms can end the wait.
  vline().hold = true;
  door_put_text("abc");
  drop_carrier_at(1000);
  wait_output_drained();
  EXPECT_EQ(vclock_now(), 1000u);
  EXPECT_EQ(vline().output_purges, 1);
  EXPECT_TRUE(vline().output.empty());
}

TEST_F(LineTest, PurgeInputDropsTypeAheadButNotWhatComesLater) {
  start_remote_session();
  caller_types("typed ahead");
  // Not yet arrived when the purge runs, so it has to stay queued.
  caller_types_at(500, "x");
  // Bytes that land while the driver purges are taken too.
  vline().arrives_in_purge = "yz";
  purge_input();
  EXPECT_EQ(vline().input_purges, 1);
  ASSERT_EQ(vline().input.size(), 1u);
  EXPECT_EQ(vline().input.front().byte, 'x');
}

TEST_F(LineTest, ModemCommandsGoStraightToTheDriverWithCr) {
  start_remote_session();
  // Commands must go out without a carrier too, and an empty one still sends its return.
  drop_carrier();
  send_modem_command("ATDT5551234");
  send_modem_command("");
  EXPECT_EQ(caller_received(), "ATDT5551234\r\r");
  EXPECT_EQ(screen_row(1), "");
}

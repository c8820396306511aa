// The sysop's keys and the caller's bytes that are already waiting when the
// door asks for a key: every one of them is acted on at once, whatever mix of
// hot keys and ordinary keys came together (a held arrow key, a paste, a fast
// typist), and the wait for a key moves no time while any is due.
#include <random>

#include "doorkit/terminal/input.h"
#include "kit_fixture.h"

using KeyQueueTest = KitTest;

namespace {

struct Burst {
  std::string local;                 ///< ordinary sysop keys, in order
  std::string remote;                ///< the caller's bytes, in order
  int minutes_gained = 0;            ///< Up minus Down
};

// Is part a subsequence of whole (its characters in order, maybe apart)?
bool in_order_within(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

// Presses a seeded mix of hot keys and ordinary keys, all due now, and gives
// the caller a few bytes too; returns what the door should make of them.
Burst press_burst(std::mt19937& random, bool remote) {
  static constexpr std::uint8_t kOtherScan = 0x3B;  // F1: taken, no effect
  Burst b;
  int keys = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < keys; ++i) {
    switch (random() % 4) {
      case 0:
        sysop_presses(kScanUp);
        ++b.minutes_gained;
        break;
      case 1:
        sysop_presses(kScanDown);
        --b.minutes_gained;
        break;
      case 2: sysop_presses(kOtherScan); break;
      default: {
        char key = static_cast<char>('a' + random() % 26);
        sysop_types(std::string(1, key));
        b.local += key;
        break;
      }
    }
  }
  // The last is an ordinary key, so every hot key before it must have been
  // served by the time the door reads it.
  sysop_types("z");
  b.local += 'z';
  if (remote) {
    int bytes = static_cast<int>(random() % 4);
    for (int i = 0; i < bytes; ++i) b.remote += static_cast<char>('0' + random() % 10);
    caller_types(b.remote);
  }
  return b;
}

}  // namespace

TEST_F(KeyQueueTest, KeysAlreadyWaitingAreAllActedOnWithoutWaiting) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    bool remote = seed % 2 == 0;
    reset_process_state();
    // Half a minute before the minute turns: a key left waiting until
    // something else wakes the door would show as time gone by.
    start_clock_at(20, 30);
    start_session(remote ? 2400 : 0, 60);
    Burst burst = press_burst(random, remote);
    std::uint64_t pressed_at = vclock_now();

    std::string got;
    for (std::size_t i = 0; i < burst.local.size() + burst.remote.size(); ++i)
      got += static_cast<char>(door_get_key());

    // Each side's keys in its own order; a hot key at the head of the
    // keyboard lets a caller's byte that waits go first.
    EXPECT_EQ(got.size(), burst.local.size() + burst.remote.size());
    EXPECT_TRUE(in_order_within(burst.local, got)) << got;
    EXPECT_TRUE(in_order_within(burst.remote, got)) << got;
    if (!remote) {
      EXPECT_EQ(got, burst.local);
    }
    EXPECT_EQ(vclock_now(), pressed_at);
    EXPECT_EQ(vkeyboard_pending(), 0u);
    EXPECT_EQ(door.time_left, 60 + burst.minutes_gained);
  }
}

TEST_F(KeyQueueTest, AHotKeyAndAHangUpInOneBurstEndTheDoorAtOnce) {
  for (std::uint8_t first : {kScanUp, kScanDown, static_cast<std::uint8_t>(0x3B)}) {
    SCOPED_TRACE(testing::Message() << "first scan code " << int(first));
    reset_process_state();
    start_clock_at(20, 30);
    start_local_session();
    sysop_presses(first);  // a held key: it repeats
    sysop_presses(first);
    sysop_presses(kScanAltH);
    EXPECT_EQ(exit_status_of([] { door_get_key(); }), 1010 & 0xFF);
    // Only door_close's own half-second wait went by.
    EXPECT_LE(vclock_now(), 500u);
  }
}

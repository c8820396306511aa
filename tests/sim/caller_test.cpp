// Tests of the simulated caller: scripts, answering and hanging up.

#include <functional>

#include "sim/sim_test.h"

namespace {

// Plays scripted callers on the simulated line and checks when their keys, answers and hang-ups
// reach the BBS modem's side. start_with puts a script on a connected line, the test then speaks
// as the door, and bbs_waits_for_bytes moves the virtual clock on until something comes back.
// Delays are compared to the exact millisecond, and a read takes the bytes away, so adding or
// dropping one changes what later checks see. The last test sets up the world itself and plays it
// twice, by event jumps and by milliseconds.
class CallerTest : public SimTest {
 protected:
  // The script given here replaces whatever script config already held.
  void start_with(std::vector<SimStep> script, SimConfig config = {}) {
    config.script = std::move(script);
    start_connected(config);
  }
  /// Moves on until the BBS modem has something for the door, at most limit_ms.
  std::string bbs_waits_for_bytes(std::uint64_t limit_ms) {
    // The clock jumps from event to event but not past end, so on success world.now is the time at
    // which the bytes were found. The clock moves before the first look, and what comes back is
    // the first non-empty read, which may be a single key. The cap of 10000 jumps ends the loop
    // even if the events stop moving the clock; an empty string means nothing came.
    std::uint64_t end = world.now + limit_ms;
    for (int i = 0; i < 10000 && world.now < end; ++i) {
      sim_advance(world, std::min(sim_next_event(world), end));
      std::string seen = bbs_sees();
      if (!seen.empty()) return seen;
    }
    return {};
  }
};

}  // namespace

TEST_F(CallerTest, TheDemonstrationCallerAnswersTheMenuTheRingAndTheNamePrompt) {
  start_with(sim_default_script("DY", "John Smith", 2000));
  bbs_types("  D) Call 416-736-1234\r\nChoice: ");
  // 149 ms without a key and then one more pin the first key to exactly 150 ms after the prompt.
  after(149);
  EXPECT_EQ(bbs_sees(), "");
  after(1);
  EXPECT_EQ(bbs_sees(), "D");
  bbs_types("Calling you back at 416-736-1234? ");
  EXPECT_EQ(bbs_waits_for_bytes(1000), "Y");

  sim_set_dtr(world, SimSide::Bbs, false);
  sim_set_dtr(world, SimSide::Bbs, true);
  EXPECT_EQ(bbs_sees(), verbose("NO CARRIER"));
  bbs_types("ATDT736-1234\r");
  std::uint64_t dialled = world.now;
  // The echo has to be read first, because the helper stops at the first bytes and would otherwise
  // return it in place of CONNECT.
  EXPECT_EQ(bbs_waits_for_bytes(60000), "ATDT736-1234\r");  // the echo
  EXPECT_EQ(bbs_waits_for_bytes(60000), verbose("CONNECT 14400"));
  // ringing 2 s, his pause of 2 s, four keys at 150 ms, the 3 s handshake
  EXPECT_EQ(world.now - dialled, 2000u + 2000u + 600u + 3000u);
  EXPECT_TRUE(sim_dcd(world, SimSide::Caller));

  bbs_types("Please enter your NAME for verification: ");
  std::string typed;
  // Keys come 150 ms apart, so a wait brings back one of them; the 11 are the ten characters of
  // the name and the return. The limit of 20 rounds turns a caller who stops typing into a failed
  // comparison.
  for (int i = 0; i < 20 && typed.size() < 11; ++i) typed += bbs_waits_for_bytes(1000);
  EXPECT_EQ(typed, "John Smith\r");
  EXPECT_TRUE(sim_script_done(world));
}

TEST_F(CallerTest, ACallerWhoNeverAnswersLetsTheCallRunOut) {
  SimConfig config;
  config.caller_no_answer = true;
  start_with(sim_default_script("", "John Smith", 2000), config);
  sim_set_dtr(world, SimSide::Bbs, false);
  bbs_sees();
  bbs_types("ATE0\rATD7361234\r");
  // Clears what the two commands have already brought back, so that the wait below stops at the
  // result of the call.
  bbs_sees();
  EXPECT_EQ(bbs_waits_for_bytes(60000), verbose("NO ANSWER"));
  // This is an absolute time, not one measured from the dialling: a step added above that moves
  // the clock would break it.
  EXPECT_EQ(world.now, 50000u);
  EXPECT_FALSE(sim_script_done(world));
}

TEST_F(CallerTest, HisHangUpDropsTheBbsCarrier) {
  start_with({{SimStepKind::Wait, "bye", 0}, {SimStepKind::HangUp, "", 0}});
  bbs_types("good");
  // Text that does not hold the awaited word must leave the script at its first step, with the
  // carrier still up.
  EXPECT_TRUE(sim_dcd(world, SimSide::Bbs));
  bbs_types("bye");
  EXPECT_FALSE(sim_dcd(world, SimSide::Bbs));
  EXPECT_EQ(bbs_waits_for_bytes(5000), verbose("NO CARRIER"));
  EXPECT_TRUE(sim_script_done(world));
}

TEST_F(CallerTest, ScriptsAreReadLineByLine) {
  std::vector<SimStep> steps;
  std::string error;
  ASSERT_TRUE(sim_parse_script(
      "# a caller\n"
      "wait Choice: \n"
      "type D\\r\\x41\\\\\n"
      "\n"
      "  pause 1500\r\n"
      "answer 2000\n"
      "hangup",
      steps, error))
      << error;
  // Seven lines give five steps, as the remark and the blank line count for nothing. The last line
  // needs no line end, and the pause line loses its indent and its carriage return.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].kind, SimStepKind::Wait);
  // The blank after the colon belongs to the awaited text, so line ends may be trimmed but not
  // this.
  EXPECT_EQ(steps[0].text, "Choice: ");
  // After C++ has read the literal, the script line holds D, \r, \x41 and \\, which the parser
  // turns into D, a carriage return, A and one backslash.
  EXPECT_EQ(steps[1].text, "D\rA\\");
  EXPECT_EQ(steps[2].kind, SimStepKind::Pause);
  EXPECT_EQ(steps[2].ms, 1500u);
  EXPECT_EQ(steps[3].kind, SimStepKind::Answer);
  EXPECT_EQ(steps[3].ms, 2000u);
  EXPECT_EQ(steps[4].kind, SimStepKind::HangUp);

  const char* rejects[] = {"jump 3", "wait", "type \\q", "type \\x4", "pause", "pause 1s", "answer -1", "hangup now"};
  for (const char* bad : rejects) {
    // A good line goes first, so the error has to count lines to name the second one.
    EXPECT_FALSE(sim_parse_script(std::string("pause 1\n") + bad + "\n", steps, error)) << bad;
    EXPECT_THAT(error, HasSubstr("line 2")) << bad << ": " << error;
  }
}

TEST_F(CallerTest, EventJumpsAndMillisecondStepsTellTheSameStory) {
  // The door's side as fixed actions; the caller acts on what he sees.
  struct Action {
    std::uint64_t at;
    std::function<void(SimWorld&)> act;
  };
  // Must stay in order of time, since the loop below looks no further than the next action.
  const std::vector<Action> door_side = {
      {100, [](SimWorld& w) { sim_dte_send(w, SimSide::Bbs, "Choice: "); }},
      {900, [](SimWorld& w) { sim_dte_send(w, SimSide::Bbs, "really? "); }},
      {3000, [](SimWorld& w) { sim_set_dtr(w, SimSide::Bbs, false); }},
      {3400, [](SimWorld& w) { sim_set_dtr(w, SimSide::Bbs, true); }},
      {7000, [](SimWorld& w) { sim_dte_send(w, SimSide::Bbs, "ATDT736-1234\r"); }},
      {30000, [](SimWorld& w) { sim_dte_send(w, SimSide::Bbs, "NAME for verification: "); }},
      {40000, [](SimWorld& w) { sim_dte_send(w, SimSide::Bbs, "+++"); }},
  };
  auto run = [&](bool by_events) {
    SimConfig config;
    config.script = sim_default_script("DY", "Al", 1500);
    config.noise_every_ms = 7000;
    sim_init(world, config);
    std::string story;
    std::size_t next_action = 0;
    // The millisecond run needs 50000 rounds, so the cap has to stay above that.
    for (int i = 0; i < 100000 && world.now < 50000; ++i) {
      std::uint64_t to = world.now + 1;
      if (by_events) {
        to = std::min<std::uint64_t>(sim_next_event(world), 50000);
        // A jump stops at the next action's time, so that the action is not carried out late: the
        // first jump cannot go past 100.
        if (next_action < door_side.size()) to = std::min(to, door_side[next_action].at);
      }
      sim_advance(world, to);
      while (next_action < door_side.size() && door_side[next_action].at <= world.now) door_side[next_action++].act(world);
      std::string seen = sim_dte_take(world, SimSide::Bbs);
      if (!seen.empty()) story += std::to_string(world.now) + ":" + seen + "|";
      // An event that stayed due now would leave the event-driven run standing still.
      EXPECT_GT(sim_next_event(world), world.now);
    }
    return story;
  };
  std::string by_events = run(true);
  EXPECT_THAT(by_events, HasSubstr("CONNECT 14400"));
  // The prompt goes out at 30000 and the keys follow at 150 ms each: 30150, 30300, 30450.
  EXPECT_THAT(by_events, HasSubstr("30150:A|30300:l|30450:\r|"));
  // The +++ sent at 40000 counts as an escape after 1000 ms of silence behind it, hence OK at
  // 41000.
  EXPECT_THAT(by_events, HasSubstr("41000:\r\nOK\r\n|"));
  // run starts the shared world afresh through sim_init, so the second story owes nothing to the
  // first.
  EXPECT_EQ(run(false), by_events);
}

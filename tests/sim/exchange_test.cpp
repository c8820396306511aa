// Tests of the simulated phone exchange: rings, answers, and calls that do not
// connect.

#include "sim/sim_test.h"

using ExchangeTest = SimTest;

// The first ring comes 2000 ms after the dial and the next ones 6000 ms apart, which gives 2000,
// 8000, 14000 and 20000. The caller answers after the fourth, and both ends connect 3000 ms later.
TEST_F(ExchangeTest, RingsEverySixSecondsUntilAnsweredThenBothConnect) {
  start_idle();
  bbs_types("ATE0\r");
  // Drains the echo and the OK. With echo off from here on, the later check for CONNECT can
  // compare the BBS's whole output.
  bbs_sees();
  bbs_types("ATDT 736-1234\r");
  std::vector<std::uint64_t> rings;
  // The clock ends this loop: 20000 ms is reached after 200 steps of 100 ms, well inside the 400
  // allowed. The step count is a backstop in case the clock stands still.
  for (int step = 0; step < 400 && world.now < 20000; ++step) {
    after(100);
    std::string seen = caller_sees();
    if (seen.empty()) continue;
    EXPECT_EQ(seen, verbose("RING"));
    EXPECT_TRUE(sim_lines(world, SimSide::Caller).ring);
    rings.push_back(world.now);
  }
  EXPECT_EQ(rings, (std::vector<std::uint64_t>{2000, 8000, 14000, 20000}));
  // The ring signal lasts two seconds from the ring at 20000, so it is still up at 21999 and down
  // at 22000.
  after(1999);
  EXPECT_TRUE(sim_lines(world, SimSide::Caller).ring);
  after(1);
  EXPECT_FALSE(sim_lines(world, SimSide::Caller).ring);

  caller_types("ATA\r");
  // The caller's echo is still on, so ATA comes back. No OK follows it, because the result code
  // waits for the handshake to end.
  EXPECT_EQ(caller_sees(), "ATA\r");
  after(2999);
  EXPECT_FALSE(sim_dcd(world, SimSide::Bbs) || sim_dcd(world, SimSide::Caller));
  after(1);
  EXPECT_EQ(bbs_sees(), verbose("CONNECT 14400"));
  EXPECT_EQ(caller_sees(), verbose("CONNECT 14400"));
  EXPECT_TRUE(sim_dcd(world, SimSide::Bbs) && sim_dcd(world, SimSide::Caller));

  // One byte of each value crosses unchanged, control characters included. The string holds a
  // single plus sign, so it cannot pass for the escape sequence.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  bbs_types(all_bytes);
  EXPECT_EQ(caller_sees(), all_bytes);
  caller_types("\xff\r\n");
  // Getting these three bytes alone also shows that the BBS modem did not echo the 256 bytes it
  // sent while on line.
  EXPECT_EQ(bbs_sees(), "\xff\r\n");
}

TEST_F(ExchangeTest, AutoAnswerAfterTheRingsInS0) {
  start_idle();
  caller_types("ATS0=2\r");
  caller_sees();
  bbs_types("ATD7361234\r");
  // Rings fall at 2000 and 8000, so S0=2 answers at 8000 and the connection is up at 11000.
  after(2000 + 6000);  // second ring
  EXPECT_EQ(caller_sees(), verbose("RING") + verbose("RING"));
  EXPECT_EQ(caller().mode, SimMode::Answering);
  after(3000);
  EXPECT_EQ(caller_sees(), verbose("CONNECT 14400"));
  // The BBS left its echo on, so its output also holds the dial command, and an exact comparison
  // would fail.
  EXPECT_THAT(bbs_sees(), HasSubstr("CONNECT 14400"));
}

TEST_F(ExchangeTest, CallsThatDoNotConnect) {
  struct Case {
    const char* name;
    std::string setup;  // typed to the BBS modem first
    std::string number;
    bool busy;
    bool no_dialtone;
    // Milliseconds from the dial to the reply. An unanswered call ends when S7 runs out: 20000
    // with S7=20, and 50000 where S7 is left alone.
    std::uint64_t at;
    std::string reply;
  };
  // Pairs of cases show that X and V change the wording and not the timing: a busy line answers at
  // 2000 as BUSY, as 7 under V0, or as NO CARRIER at X0.
  const Case cases[] = {
      {"busy", "", "7361234", true, false, 2000, verbose("BUSY")},
      {"busy, numeric", "ATV0\r", "7361234", true, false, 2000, "7\r"},
      {"busy at X0", "ATX0\r", "7361234", true, false, 2000, verbose("NO CARRIER")},
      {"unanswered", "", "7361234", false, false, 50000, verbose("NO ANSWER")},
      {"unanswered, numeric", "ATV0\r", "736-1234", false, false, 50000, "8\r"},
      {"unanswered at X2", "ATX2\r", "7361234", false, false, 50000, verbose("NO CARRIER")},
      {"unanswered, S7=20", "ATS7=20\r", "7361234", false, false, 20000, verbose("NO ANSWER")},
      {"unknown number", "", "5559999", false, false, 50000, verbose("NO CARRIER")},
      {"no dial tone", "", "7361234", false, true, 2000, verbose("NO DIALTONE")},
      {"no dial tone, numeric", "ATV0\r", "7361234", false, true, 2000, "6\r"},
      {"no dial tone at X3", "ATX3\r", "7361234", false, true, 2000, verbose("NO CARRIER")},
  };
  for (const auto& c : cases) {
    SimConfig config;
    config.caller_busy = c.busy;
    config.no_dialtone = c.no_dialtone;
    start_idle(config);
    bbs_types("ATE0\r" + c.setup);
    bbs_sees();
    bbs_types("ATDP" + c.number + "\r");
    // Stopping one millisecond short, then taking the last one, pins the reply to its exact moment
    // instead of to some time before it.
    after(c.at - 1);
    EXPECT_EQ(bbs_sees(), "") << c.name;
    after(1);
    EXPECT_EQ(bbs_sees(), c.reply) << c.name;
    EXPECT_EQ(bbs().mode, SimMode::OnHook) << c.name;
    // Throws away the rings of the failed attempt, so that the next minute, ten ring intervals
    // long, must be silent.
    caller_sees();
    after(60000);
    EXPECT_EQ(caller_sees(), "") << c.name << ": the caller's phone no longer rings";
  }
}

// S7 runs from the dial, not from the answer. With S7=10 the caller answers at 2000, and the call
// fails at 10000, long before the 60000 ms handshake could finish.
TEST_F(ExchangeTest, HandshakeLongerThanS7FailsOnBothEnds) {
  SimConfig config;
  config.connect_delay_ms = 60000;
  start_idle(config);
  bbs_types("ATE0S7=10\r");
  bbs_sees();
  bbs_types("ATD7361234\r");
  after(2000);
  caller_types("ATA\r");
  // Removes the ring and the echoed ATA, leaving NO CARRIER as the one thing the caller sees
  // later.
  caller_sees();
  after(7999);
  EXPECT_EQ(bbs_sees(), "");
  after(1);
  EXPECT_EQ(bbs_sees(), verbose("NO CARRIER"));
  EXPECT_EQ(caller_sees(), verbose("NO CARRIER"));
  EXPECT_EQ(caller().mode, SimMode::OnHook);
}

TEST_F(ExchangeTest, EitherEndHangingUpDropsTheOthersCarrier) {
  struct Case {
    const char* name;
    SimSide hangs_up;
  };
  for (const auto& c : {Case{"the BBS", SimSide::Bbs}, Case{"the caller", SimSide::Caller}}) {
    SimConfig config;
    config.caller_scripted = false;
    start_connected(config);
    SimSide other = c.hangs_up == SimSide::Bbs ? SimSide::Caller : SimSide::Bbs;
    // The pluses need a second of silence before and after them, hence the same wait on both
    // sides.
    after(1000);
    sim_dte_send(world, c.hangs_up, "+++");
    after(1000);
    sim_dte_send(world, c.hangs_up, "ATH\n\r");  // as a hang-up routine sends it
    // The first OK answers the escape and the second answers ATH. The line feed is echoed but does
    // not spoil the command, which runs at the carriage return.
    EXPECT_EQ(sim_dte_take(world, c.hangs_up), verbose("OK") + "ATH\n\r" + verbose("OK")) << c.name;
    EXPECT_FALSE(sim_dcd(world, c.hangs_up)) << c.name;
    EXPECT_FALSE(sim_dcd(world, other)) << c.name << ": the far end's carrier";
    // The far end loses its carrier at once, yet its modem waits 1400 ms before it reports the
    // loss and goes on hook. Until then it shows just the pluses, which crossed the line as data.
    after(1399);
    EXPECT_EQ(sim_dte_take(world, other), "+++") << c.name;
    after(1);
    EXPECT_EQ(sim_dte_take(world, other), verbose("NO CARRIER")) << c.name;
    EXPECT_EQ(world.modems[static_cast<int>(other)].mode, SimMode::OnHook) << c.name;
  }
}

TEST_F(ExchangeTest, TheLineBreaksAtAMomentOrOnAText) {
  SimConfig at_moment;
  at_moment.caller_scripted = false;
  at_moment.drop_at_ms = 5000;
  SimConfig on_text;
  on_text.caller_scripted = false;
  on_text.drop_on_text = "NAME";
  // Both settings break the line at the same point of the script: one when the clock reaches 5000,
  // the other when "NA" and "ME" complete the text across two writes.
  for (const SimConfig& config : {at_moment, on_text}) {
    start_connected(config);
    after(4999);
    EXPECT_TRUE(sim_dcd(world, SimSide::Bbs));
    bbs_types("Your NA");
    after(1);
    bbs_types("ME: ");
    EXPECT_FALSE(sim_dcd(world, SimSide::Bbs));
    EXPECT_FALSE(sim_dcd(world, SimSide::Caller));
    after(1400);
    EXPECT_EQ(bbs_sees(), verbose("NO CARRIER"));
    EXPECT_EQ(bbs().mode, SimMode::OnHook);
  }
}

TEST_F(ExchangeTest, NoiseReachesTheBbsOnlyWhileOnLine) {
  SimConfig config;
  config.caller_scripted = false;
  config.noise_every_ms = 500;
  start_connected(config);
  after(2000);
  std::string noise = bbs_sees();
  // One byte at 500, 1000, 1500 and 2000 ms makes four.
  EXPECT_EQ(noise.size(), 4u);
  EXPECT_EQ(caller_sees(), "");
  sim_set_dtr(world, SimSide::Bbs, false);
  // Drains what the modem says as the DTR drop ends the call. The next 5000 ms would have brought
  // ten more noise bytes on a live line.
  bbs_sees();
  after(5000);
  EXPECT_EQ(bbs_sees(), "");

  start_connected(config);  // the same seed makes the same noise
  after(2000);
  EXPECT_EQ(bbs_sees(), noise);
}

TEST_F(ExchangeTest, RingAndConnectAsXAndVAsk) {
  struct Case {
    std::string settings;
    std::uint32_t rate;
    std::string ring;
    std::string connect;
  };
  // At X0 the rate is left out, giving a bare CONNECT or 1. Above X0 the numeric code depends on
  // the rate: 15 for 14400, 10 for 2400.
  const Case cases[] = {
      {"X4V1", 14400, verbose("RING"), verbose("CONNECT 14400")},
      {"X0V1", 14400, verbose("RING"), verbose("CONNECT")},
      {"X4V0", 14400, "2\r", "15\r"},
      {"X1V0", 2400, "2\r", "10\r"},
      {"X0V0", 2400, "2\r", "1\r"},
      {"X4V1", 33600, verbose("RING"), verbose("CONNECT 33600")},
  };
  for (const auto& c : cases) {
    SimConfig config;
    config.connect_rate = c.rate;
    start_idle(config);
    bbs_types("ATE0" + c.settings + "\r");
    caller_types("ATE0" + c.settings + "\r");
    bbs_sees();
    caller_sees();
    bbs_types("ATD7361234\r");
    after(2000);
    EXPECT_EQ(caller_sees(), c.ring) << c.settings;
    caller_types("ATA\r");
    after(3000);
    EXPECT_EQ(caller_sees(), c.connect) << c.settings;
    EXPECT_EQ(bbs_sees(), c.connect) << c.settings;
  }
}

TEST_F(ExchangeTest, DialStringsTakeBlanksHyphensBracketsAndPauses) {
  struct Case {
    std::string dial;
    std::uint64_t rings_at;  // 0: never rings
  };
  // The digits are compared as a whole once the punctuation is gone, so a leading 9 or area code
  // reaches nobody. The comma case rings at 2000 + 2000 = 4000.
  const Case cases[] = {
      {"ATDT736-1234\r", 2000},
      {"ATDP 736 1234\r", 2000},
      {"ATD(736)12-34\r", 2000},
      {"atdt7361234\r", 2000},
      {"ATDT736,1234\r", 4000},  // a comma waits S8 seconds
      {"ATDT9,,7361234\r", 0},   // other digits, another number
      {"ATDT416-736-1234\r", 0},
  };
  for (const auto& c : cases) {
    start_idle();
    bbs_types(c.dial);
    std::uint64_t rang = 0;
    // Zero can mean "no ring yet" because the earliest ring is at 2000. Each start_idle must also
    // restart the clock, or the recorded times would carry over between cases.
    for (int step = 0; step < 100 && rang == 0 && world.now < 10000; ++step) {
      after(100);
      if (!caller_sees().empty()) rang = world.now;
    }
    EXPECT_EQ(rang, c.rings_at) << c.dial;
  }
}

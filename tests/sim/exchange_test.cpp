#include "sim/sim_test.h"

using ExchangeTest = SimTest;

TEST_F(ExchangeTest, RingsEverySixSecondsUntilAnsweredThenBothConnect) {
  start_idle();
  bbs_types("ATE0\r");
  bbs_sees();
  bbs_types("ATDT 736-1234\r");
  std::vector<std::uint64_t> rings;
  for (int step = 0; step < 400 && world.now < 20000; ++step) {
    after(100);
    std::string seen = caller_sees();
    if (seen.empty()) continue;
    EXPECT_EQ(seen, verbose("RING"));
    EXPECT_TRUE(sim_lines(world, SimSide::Caller).ring);
    rings.push_back(world.now);
  }
  EXPECT_EQ(rings, (std::vector<std::uint64_t>{2000, 8000, 14000, 20000}));
  after(1999);
  EXPECT_TRUE(sim_lines(world, SimSide::Caller).ring);
  after(1);
  EXPECT_FALSE(sim_lines(world, SimSide::Caller).ring);

  caller_types("ATA\r");
  EXPECT_EQ(caller_sees(), "ATA\r");
  after(2999);
  EXPECT_FALSE(sim_dcd(world, SimSide::Bbs) || sim_dcd(world, SimSide::Caller));
  after(1);
  EXPECT_EQ(bbs_sees(), verbose("CONNECT 14400"));
  EXPECT_EQ(caller_sees(), verbose("CONNECT 14400"));
  EXPECT_TRUE(sim_dcd(world, SimSide::Bbs) && sim_dcd(world, SimSide::Caller));

  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  bbs_types(all_bytes);
  EXPECT_EQ(caller_sees(), all_bytes);
  caller_types("\xff\r\n");
  EXPECT_EQ(bbs_sees(), "\xff\r\n");
}

TEST_F(ExchangeTest, AutoAnswerAfterTheRingsInS0) {
  start_idle();
  caller_types("ATS0=2\r");
  caller_sees();
  bbs_types("ATD7361234\r");
  after(2000 + 6000);  // second ring
  EXPECT_EQ(caller_sees(), verbose("RING") + verbose("RING"));
  EXPECT_EQ(caller().mode, SimMode::Answering);
  after(3000);
  EXPECT_EQ(caller_sees(), verbose("CONNECT 14400"));
  EXPECT_NE(bbs_sees().find("CONNECT 14400"), std::string::npos);
}

TEST_F(ExchangeTest, CallsThatDoNotConnect) {
  struct Case {
    const char* name;
    std::string setup;  // typed to the BBS modem first
    std::string number;
    bool busy;
    bool no_dialtone;
    std::uint64_t at;
    std::string reply;
  };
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
    after(c.at - 1);
    EXPECT_EQ(bbs_sees(), "") << c.name;
    after(1);
    EXPECT_EQ(bbs_sees(), c.reply) << c.name;
    EXPECT_EQ(bbs().mode, SimMode::OnHook) << c.name;
    caller_sees();
    after(60000);
    EXPECT_EQ(caller_sees(), "") << c.name << ": the caller's phone no longer rings";
  }
}

TEST_F(ExchangeTest, HandshakeLongerThanS7FailsOnBothEnds) {
  SimConfig config;
  config.connect_delay_ms = 60000;
  start_idle(config);
  bbs_types("ATE0S7=10\r");
  bbs_sees();
  bbs_types("ATD7361234\r");
  after(2000);
  caller_types("ATA\r");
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
    after(1000);
    sim_dte_send(world, c.hangs_up, "+++");
    after(1000);
    sim_dte_send(world, c.hangs_up, "ATH\n\r");  // as a hang-up routine sends it
    EXPECT_EQ(sim_dte_take(world, c.hangs_up), verbose("OK") + "ATH\n\r" + verbose("OK")) << c.name;
    EXPECT_FALSE(sim_dcd(world, c.hangs_up)) << c.name;
    EXPECT_FALSE(sim_dcd(world, other)) << c.name << ": the far end's carrier";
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
  EXPECT_EQ(noise.size(), 4u);
  EXPECT_EQ(caller_sees(), "");
  sim_set_dtr(world, SimSide::Bbs, false);
  bbs_sees();
  after(5000);
  EXPECT_EQ(bbs_sees(), "");

  start_connected(config);  // the same seed makes the same noise
  after(2000);
  EXPECT_EQ(bbs_sees(), noise);
}

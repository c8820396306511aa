// Tests of the simulated Hayes modem: commands, result codes, escape and hang-
// up.

#include "sim/sim_test.h"

using ModemTest = SimTest;

// A line runs from left to right, and the settings already changed shape its own answer. ATV0E5
// reports its error as 4 because V0 has taken hold, and ATQ1X9 says nothing because Q1 silences
// the error too.
TEST_F(ModemTest, CommandLinesAndTheirResultCodes) {
  struct Case {
    std::string typed;  // after ATE0, so nothing is echoed
    std::string reply;
  };
  const Case cases[] = {
      {"AT\r", verbose("OK")},
      {"at\r", verbose("OK")},
      {"noise AT\r", verbose("OK")},  // nothing counts before AT
      {"ATZ E1 V1\r", verbose("OK")},
      {"ATV0\r", "0\r"},
      {"ATV0E5\r", "4\r"},
      {"ATQ1\r", ""},
      {"ATQ1X9\r", ""},
      {"ATX9\r", verbose("ERROR")},
      {"ATX0X1X2X3X4\r", verbose("OK")},
      {"ATS0=2S0?\r", verbose("002") + verbose("OK")},
      {"ATS12?\r", verbose("050") + verbose("OK")},
      {"ATS99=1\r", verbose("ERROR")},
      {"ATS7=256\r", verbose("ERROR")},
      {"ATS\r", verbose("ERROR")},
      {"AT&C0&D3&K3&W\r", verbose("OK")},
      {"AT&Q\r", verbose("ERROR")},
      {"ATB\r", verbose("ERROR")},
      {"ATH\r", verbose("OK")},
      {"ATH0\r", verbose("OK")},
      {"ATM1L2\r", verbose("OK")},
      {"ATO\r", verbose("NO CARRIER")},
      {"ATA\r", verbose("NO CARRIER")},  // nothing rings
      {"ATDT555X\r", verbose("ERROR")},
      {"ATXX\b\r", verbose("OK")},  // backspace takes back the second X
      {"ATE0\nQ0\r", verbose("OK")},   // a line feed is not part of the command
      {"AT" + std::string(41, 'E') + "\r", verbose("ERROR")},
  };
  for (const auto& c : cases) {
    // A fresh world for each case keeps settings such as V0 or Q1 from leaking into the next one.
    start_idle();
    bbs_types("ATE0\r");
    bbs_sees();
    bbs_types(c.typed);
    EXPECT_EQ(bbs_sees(), c.reply) << c.typed;
  }
}

TEST_F(ModemTest, SettingsFollowTheCommandsAndFactoryResetRestoresThem) {
  start_idle();
  // Z comes first, so the later commands build on the reset settings. Blanks between commands are
  // skipped.
  bbs_types("ATZ E0 V0 Q0 X3 &C0 &D1 S0=3 S12=25\r");
  EXPECT_EQ(bbs_sees(), "ATZ E0 V0 Q0 X3 &C0 &D1 S0=3 S12=25\r0\r");  // echoed until E0 took hold
  EXPECT_FALSE(bbs().set.echo);
  EXPECT_FALSE(bbs().set.verbose);
  EXPECT_EQ(bbs().set.x_level, 3);
  EXPECT_EQ(bbs().set.dcd_mode, 0);
  EXPECT_EQ(bbs().set.dtr_mode, 1);
  EXPECT_EQ(bbs().set.s[0], 3);
  EXPECT_EQ(bbs().set.s[12], 25);
  EXPECT_TRUE(sim_dcd(world, SimSide::Bbs));  // &C0: always on

  // A/ acts at once, without a carriage return. The repeated line resets the modem and then sets
  // E0 and V0 again, so the answer is still a bare 0.
  bbs_types("A/");  // repeats the last line
  EXPECT_EQ(bbs_sees(), "0\r");
  bbs_types("AT&F\r");
  // The answer is in words because &F has restored V1 before the result code is sent.
  EXPECT_EQ(bbs_sees(), verbose("OK"));  // typed under E0
  EXPECT_TRUE(bbs().set.echo);
  EXPECT_EQ(bbs().set.x_level, 4);
  EXPECT_EQ(bbs().set.dcd_mode, 1);
  EXPECT_EQ(bbs().set.dtr_mode, 2);
  EXPECT_EQ(bbs().set.s[12], 50);
  // With &C1 back, the carrier signal follows the real carrier, and there is no call.
  EXPECT_FALSE(sim_dcd(world, SimSide::Bbs));
}

// A sysop stores his settings once (AT&W); every ATZ, and a DTR drop under
// &D3, brings them back, while &F alone goes back to the factory's.
TEST_F(ModemTest, TheStoredProfileIsWhatResetRestores) {
  start_idle();
  bbs_types("ATZ\r");
  EXPECT_EQ(bbs_sees(), "ATZ\r" + verbose("OK"));
  EXPECT_TRUE(bbs().set.echo) << "before any AT&W, the profile is the factory's";

  // &W stands last so that the profile takes in all the settings before it on the line.
  bbs_types("ATE0Q1S0=1&D3&W\r");
  bbs_sees();
  bbs_types("AT&F\r");
  EXPECT_EQ(bbs_sees(), verbose("OK"));  // typed under the profile's E0, answered under &F's Q0
  EXPECT_TRUE(bbs().set.echo);
  EXPECT_EQ(bbs().set.s[0], 0);

  bbs_types("ATZ\r");
  EXPECT_EQ(bbs_sees(), "ATZ\r") << "echoed under &F, then quiet (Q1)";
  EXPECT_FALSE(bbs().set.echo);
  EXPECT_TRUE(bbs().set.quiet);
  EXPECT_EQ(bbs().set.s[0], 1);

  // Moves the live settings away from the profile (E0, Q1, S0=1), so that the reset caused by the
  // DTR drop can be seen.
  bbs_types("ATE1Q0S0=0\r");
  sim_set_dtr(world, SimSide::Bbs, false);  // &D3, stored: the profile again
  EXPECT_FALSE(bbs().set.echo);
  EXPECT_EQ(bbs().set.s[0], 1);
}

// The guard time is S12 in fiftieths of a second, so the default 50 gives 1000 ms. The cases lie
// on either side of it: 999 ms of silence is too short, and 1000 is enough.
TEST_F(ModemTest, EscapeNeedsTheGuardTimeBeforeAndAfter) {
  struct Burst {
    // Silence before the bytes, counted from the previous burst or from the start of the call.
    std::uint64_t after_ms;
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Burst> bursts;
    bool escapes;
  };
  // Pluses 900 ms apart still count as one sequence, while a gap of 1000 ms breaks it. A fourth
  // plus or any other byte next to the three makes them plain data.
  const Case cases[] = {
      {"+++ alone", {{1000, "+++"}}, true},
      {"+ + + within the guard", {{1500, "+"}, {900, "+"}, {900, "+"}}, true},
      {"x+++", {{1000, "x+++"}}, false},
      {"+++y", {{1000, "+++"}, {999, "y"}}, false},
      {"too soon after data", {{999, "+++"}}, false},
      {"++++", {{1000, "++++"}}, false},
      {"a pause between the pluses", {{1000, "+"}, {1000, "+"}, {10, "+"}}, false},
  };
  for (const auto& c : cases) {
    start_connected();
    std::string sent;
    for (const auto& b : c.bursts) {
      after(b.after_ms);
      bbs_types(b.bytes);
      sent += b.bytes;
    }
    // Counted from the last byte, so an escape is confirmed at exactly 1000 ms and not before.
    after(999);
    EXPECT_EQ(bbs_sees(), "") << c.name << ": nothing before the guard time after";
    after(1);
    EXPECT_EQ(bbs_sees(), c.escapes ? verbose("OK") : "") << c.name;
    EXPECT_EQ(bbs().mode, c.escapes ? SimMode::Escaped : SimMode::Online) << c.name;
    // The modem passes the pluses on as they arrive, since it cannot know yet whether silence will
    // follow. The far end therefore sees them even when the escape succeeds.
    EXPECT_EQ(caller_sees(), sent) << c.name << ": the line carries the pluses";
    EXPECT_TRUE(sim_dcd(world, SimSide::Bbs) && sim_dcd(world, SimSide::Caller)) << c.name;
  }
}

TEST_F(ModemTest, AfterTheEscapeCommandsWorkAndOnlineResumesTheCall) {
  start_connected();
  after(2000);
  bbs_types("+++");
  after(1000);
  EXPECT_EQ(bbs_sees(), verbose("OK"));
  caller_types("lost");  // the far end's data is not shown in command mode
  bbs_types("ATS12=0\r");
  EXPECT_EQ(bbs_sees(), "ATS12=0\r" + verbose("OK"));
  bbs_types("ATO\r");
  // ATO answers with the call's rate and does not replay "lost": data that arrives in command mode
  // is discarded, not kept for later.
  EXPECT_EQ(bbs_sees(), "ATO\r" + verbose("CONNECT 14400"));
  caller_types("hi");
  EXPECT_EQ(bbs_sees(), "hi");
  bbs_types("+++");  // S12=0: no guard time at all
  EXPECT_EQ(bbs_sees(), verbose("OK"));
}

TEST_F(ModemTest, DtrDropFollowsAmpersandD) {
  struct Case {
    int dtr_mode;
    bool ignores_dtr;
    std::string reply;
    SimMode mode;
    bool carrier;
  };
  // The modes run from ignoring DTR (0) through command mode with the call kept (1) and hanging up
  // (2) to hanging up with a reset (3). The last case shows that a modem set to ignore DTR stays
  // on line even under &D2.
  const Case cases[] = {
      {0, false, "", SimMode::Online, true},
      {1, false, verbose("OK"), SimMode::Escaped, true},
      {2, false, verbose("NO CARRIER"), SimMode::OnHook, false},
      {3, false, verbose("NO CARRIER"), SimMode::OnHook, false},
      {2, true, "", SimMode::Online, true},
  };
  for (const auto& c : cases) {
    SimConfig config;
    config.bbs_ignores_dtr = c.ignores_dtr;
    start_connected(config);
    // Set directly, because a modem on line would send a typed AT command to the caller as data.
    bbs().set.dtr_mode = c.dtr_mode;
    // Any value but the profile's 0 will do: it survives a plain hang-up and returns to 0 when &D3
    // resets the modem.
    bbs().set.s[0] = 7;
    std::string label = "&D" + std::to_string(c.dtr_mode) + (c.ignores_dtr ? " ignored" : "");
    sim_set_dtr(world, SimSide::Bbs, false);
    EXPECT_EQ(bbs_sees(), c.reply) << label;
    EXPECT_EQ(bbs().mode, c.mode) << label;
    EXPECT_EQ(sim_dcd(world, SimSide::Bbs), c.carrier) << label;
    EXPECT_EQ(sim_dcd(world, SimSide::Caller), c.carrier) << label << ": the caller's carrier";
    EXPECT_EQ(bbs().set.s[0], c.dtr_mode == 3 ? 0 : 7) << label << ": &D3 resets the modem";
    after(1400);  // S10: the caller's modem hangs up once the carrier is gone
    EXPECT_EQ(caller_sees(), c.carrier ? "" : verbose("NO CARRIER")) << label;
    sim_set_dtr(world, SimSide::Bbs, true);
    EXPECT_EQ(bbs_sees(), "") << label << ": raising DTR does nothing";
  }
}

TEST_F(ModemTest, DtrCyclingThenEscapeAndHangUpFreeALineWhoseModemIgnoresDtr) {
  SimConfig config;
  config.bbs_ignores_dtr = true;
  start_connected(config);
  after(5000);
  // Four drops of 100, 200, 300 and 400 ms, each followed by an equal time with DTR raised, take
  // 2000 ms. The loop would stop early if the carrier fell, but this modem holds the call.
  for (int i = 1; i <= 4 && sim_dcd(world, SimSide::Bbs); ++i) {
    sim_set_dtr(world, SimSide::Bbs, false);
    after(i * 100);
    sim_set_dtr(world, SimSide::Bbs, true);
    after(i * 100);
  }
  EXPECT_TRUE(sim_dcd(world, SimSide::Bbs));
  // Longer than the 1000 ms guard, as is the wait after the pluses, so the escape is sure to be
  // recognised.
  after(1500);
  bbs_types("+++");
  after(1500);
  EXPECT_EQ(bbs_sees(), verbose("OK"));
  bbs_types("ATH\n\r");
  EXPECT_FALSE(sim_dcd(world, SimSide::Bbs));
  EXPECT_EQ(bbs_sees(), "ATH\n\r" + verbose("OK"));
  // Covers the 1400 ms that the caller's modem waits after losing the carrier.
  after(1500);
  EXPECT_EQ(caller_sees(), "+++" + verbose("NO CARRIER"));
}

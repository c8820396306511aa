// The call-back dialogue end to end on the virtual machine: the door run as
// the BBS runs it, the caller on a simulated modem line that the door hangs
// up and dials back.
#include "callback_fixture.h"

namespace {

SimStep wait_for(std::string_view text) { return SimStep{SimStepKind::Wait, std::string(text), 0}; }
SimStep type(std::string_view text) { return SimStep{SimStepKind::Type, std::string(text), 0}; }

/// The caller's script up to the RING, then the name tries.
std::vector<SimStep> caller_answering_with(std::vector<std::string> names, std::string_view keys = "DYY") {
  std::vector<SimStep> steps = sim_default_script(keys, "", 2000);
  // Keep everything up to the answer; the name tries follow it.
  while (!steps.empty() && steps.back().kind != SimStepKind::Answer) steps.pop_back();
  for (const std::string& name : names) {
    steps.push_back(wait_for("Please enter your NAME for verification: "));
    steps.push_back(type(name + "\r"));
  }
  return steps;
}

}  // namespace

using CallBack = CallbackTest;

TEST_F(CallBack, SucceedsFromDoorSys) {
  board_has_door_sys();
  board_has_config();
  caller_on_modem(cooperative_caller());

  EXPECT_EQ(run_door(), 0);

  EXPECT_NE(caller_screen().find("  D) Call 416-736-1234"), std::string::npos);
  EXPECT_NE(caller_screen().find("Hello, this is the call back verifier program."), std::string::npos);
  EXPECT_NE(caller_screen().find("Great, you got it!"), std::string::npos);
  EXPECT_NE(caller_screen().find("Returning to the BBS..."), std::string::npos);
  EXPECT_NE(modem_received().find("ATZ\rATH0\rATDT736-1234\r"), std::string::npos);
  EXPECT_TRUE(local_screen_showed("Carrier Detected"));
  EXPECT_EQ(drop_file_line(15), "20");
  EXPECT_EQ(drop_file_line(13), "416-736-1234");
  EXPECT_EQ(validation_log(), "John Smith, 416-736-1234\r\n");
}

TEST_F(CallBack, KeepsTheWaitsOfTheDialBack) {
  board_has_door_sys();
  board_has_config();
  caller_on_modem(cooperative_caller());
  ASSERT_EQ(run_door(), 0);

  // The instructions go out, 7 s pass, then "Click!" and the first DTR drop.
  std::uint64_t instructions = modem_link_sent_at(modem_, "or hear the phone ring.\n\r\n\r");
  std::uint64_t click = modem_link_sent_at(modem_, "Click!\n\r");
  ASSERT_NE(instructions, kSimNever);
  EXPECT_EQ(click - instructions, 7000u);
  const std::vector<DtrChange>& dtr = vline(0).dtr_history;
  ASSERT_FALSE(dtr.empty());
  EXPECT_EQ(dtr.front().at_ms, click);
  EXPECT_FALSE(dtr.front().raised);
  // The modem hangs up at the first drop: 100 ms low, 100 ms high, then the
  // 4 s pause, and the initialisation string.
  std::uint64_t init = modem_link_sent_at(modem_, "ATZ\r");
  EXPECT_EQ(init - click, 200u + 4000u);
  // 500 ms of echo, 5 s off hook, then "ATH0", 500 ms of echo and the dial.
  EXPECT_EQ(modem_link_sent_at(modem_, "ATH0\r") - init, 500u + 5000u);
  EXPECT_EQ(modem_link_sent_at(modem_, "ATDT736-1234\r") - modem_link_sent_at(modem_, "ATH0\r"), 500u);
  // Connected in the first pass: one pass only.
  EXPECT_EQ(local_count("Initalizing Modem..."), 1);
}

TEST_F(CallBack, SucceedsFromExitInfoWithItsDorinfo) {
  CallerRecord caller;
  // The record: 2363 bytes, the caller's fields at their places.
  std::string record(2363, '\0');
  auto put_text = [&](std::size_t at, std::string_view text) {
    record[at] = static_cast<char>(text.size());
    record.replace(at + 1, text.size(), text);
  };
  put_text(241, "John Smith");
  put_text(628, "416-736-1234");
  put_text(644, "416-555-1234");
  record[675] = 8;               // ANSI
  record[691] = 5;               // security level 5
  record[1293] = 60;             // 60 minutes allowed, none used
  record[2000] = '\x5A';         // a byte the door does not own
  drop_file_ = board_.write("EXITINFO.BBS", record);
  board_.write("DORINFO1.DEF", dorinfo_text(caller));
  board_has_config();
  caller_on_modem(cooperative_caller());

  EXPECT_EQ(run_door(), 0);

  std::string after = board_.read("EXITINFO.BBS");
  ASSERT_EQ(after.size(), 2363u);
  EXPECT_EQ(static_cast<unsigned char>(after[691]) | static_cast<unsigned char>(after[692]) << 8, 20);
  EXPECT_EQ(after[2000], '\x5A');
  EXPECT_EQ(validation_log(), "John Smith, 416-736-1234\r\n");
  EXPECT_EQ(board_.read("DORINFO1.DEF"), dorinfo_text(caller));  // never written
}

TEST_F(CallBack, FromDorinfoLeavesOnlyTheLogLine) {
  CallerRecord caller;
  caller.name = "JOHN SMITH";  // as many boards write it; the typed name differs in case
  board_has_dorinfo(caller);
  board_has_config();
  // DORINFO carries no phone numbers: the caller types his.
  caller_on_modem({wait_for("  D) Call Error"), wait_for("Choice: "), type("C"),
                   wait_for("New phone number: "), type("736-1234\r"),
                   wait_for("  D) Call 416-736-1234"), wait_for("Choice: "), type("D"),
                   wait_for("? "), type("Y"), wait_for("? "), type("Y"),
                   SimStep{SimStepKind::Answer, "", 2000},
                   wait_for("Please enter your NAME for verification: "), type("John Smith\r")});
  std::string before = dorinfo_text(caller);

  EXPECT_EQ(run_door(), 0);

  EXPECT_NE(caller_screen().find("  V) Call Error"), std::string::npos);
  EXPECT_EQ(board_.read("DORINFO1.DEF"), before);
  EXPECT_EQ(validation_log(), "JOHN SMITH, 416-736-1234\r\n");
}

TEST_F(CallBack, DialsTheExchangeAndLineWithThePrefixAsConfigured) {
  struct Case {
    std::string prefix;
    std::string dial;
  };
  for (const Case& c : {Case{"T", "ATDT736-1234\r"}, Case{"", "ATD736-1234\r"}, Case{"P9,", "ATDP9,736-1234\r"}}) {
    reset_process_state();
    start_clock_at(10);
    board_has_door_sys();
    board_has_config(ConfigRecord{.dial_prefix = c.prefix});
    SimConfig sim;
    sim.caller_no_answer = true;
    modem_link_detach(modem_);
    modem_ = ModemLink{};
    caller_on_modem(cooperative_caller(), sim);
    EXPECT_EQ(run_door(), 0) << c.prefix;
    EXPECT_NE(modem_received().find(c.dial), std::string::npos) << c.prefix;
  }
}

TEST_F(CallBack, NoCarrierAfterBothPassesAbortsWithTheCallbackLevelWritten) {
  board_has_door_sys();
  board_has_config();
  SimConfig sim;
  sim.caller_no_answer = true;
  caller_on_modem(cooperative_caller(), sim);

  EXPECT_EQ(run_door(), 0);

  EXPECT_EQ(local_count("Initalizing Modem..."), 2);
  EXPECT_EQ(local_count("Attempting Connect..."), 2);
  EXPECT_TRUE(local_screen_showed("Aborting call back verifier..."));
  EXPECT_EQ(drop_file_line(15), "10");
  EXPECT_FALSE(validation_log_exists());
}

TEST_F(CallBack, AModemThatKeepsTheCarrierAbortsWithNothingWritten) {
  board_has_door_sys();
  board_has_config();
  std::string before = door_sys_text({});
  SimConfig sim;
  sim.bbs_ignores_dtr = true;
  caller_on_modem(cooperative_caller(), sim);
  modem_.world.modems[0].set.s[2] = 200;  // no escape character: "+++" is data

  EXPECT_EQ(run_door(), 0);

  int drops = 0;
  for (const DtrChange& d : vline(0).dtr_history) drops += d.raised ? 0 : 1;
  EXPECT_EQ(drops, 12);  // three hang-ups of four drops each
  EXPECT_TRUE(local_screen_showed("Aborting call back verifier..."));
  EXPECT_EQ(drop_file_text(), before);
  EXPECT_EQ(modem_received().find("ATZ"), std::string::npos);
}

TEST_F(CallBack, NameTries) {
  struct Case {
    const char* what;
    std::string record_name;
    std::vector<std::string> typed;
    bool verified;
  };
  const Case cases[] = {
      {"three wrong names", "John Smith", {"Jim Smith", "Joe Smith", "Jack Smith"}, false},
      {"a match on the third try", "John Smith", {"Jim Smith", "Joe Smith", "john smith"}, true},
      {"only the case differs", "JOHN SMITH", {"john smith"}, true},
      {"an apostrophe can never be typed", "John O'Brien", {"John O'Brien", "John O'Brien", "John O'Brien"}, false},
      {"a digit can never be typed", "John Smith 2", {"John Smith 2", "John Smith 2", "John Smith 2"}, false},
  };
  for (const Case& c : cases) {
    reset_process_state();
    start_clock_at(10);
    modem_link_detach(modem_);
    modem_ = ModemLink{};
    std::filesystem::remove(board_.file("ZEMBO.VAL"));
    CallerRecord caller;
    caller.name = c.record_name;
    board_has_door_sys(caller);
    board_has_config();
    caller_on_modem(caller_answering_with(c.typed));

    EXPECT_EQ(run_door(), 0) << c.what;
    int misses = 0;
    for (std::size_t at = caller_screen().find("Sorry, incorrect..."); at != std::string::npos;
         at = caller_screen().find("Sorry, incorrect...", at + 1))
      ++misses;
    EXPECT_EQ(misses, c.verified ? static_cast<int>(c.typed.size()) - 1 : 3) << c.what;
    EXPECT_EQ(drop_file_line(15), c.verified ? "20" : "10") << c.what;
    EXPECT_EQ(validation_log_exists(), c.verified) << c.what;
    if (c.verified) {
      EXPECT_EQ(validation_log(), c.record_name + ", 416-736-1234\r\n") << c.what;
    }
    EXPECT_NE(caller_screen().find("Returning to the BBS..."), std::string::npos) << c.what;
  }
}

TEST_F(CallBack, ANumberScreenedOutIsNotWrittenBackInPlaceOfTheCallersOwn) {
  board_has_door_sys();  // the voice number (416) 555-1234 screens "Illegal"
  board_has_config();
  caller_on_modem(cooperative_caller());
  ASSERT_EQ(run_door(), 0);
  EXPECT_NE(caller_screen().find("  V) Call Illegal"), std::string::npos);
  EXPECT_EQ(drop_file_line(12), "(416) 555-1234");
  EXPECT_EQ(drop_file_line(13), "416-736-1234");
}

TEST_F(CallBack, CarrierLostAfterReconnectionEndsWith1001) {
  board_has_door_sys();
  board_has_config();
  SimConfig sim;
  sim.drop_on_text = "Please enter your NAME";
  caller_on_modem(cooperative_caller(), sim);
  EXPECT_EQ(run_door(), 233);
  EXPECT_TRUE(local_screen_showed("CARRIER LOST. Program Exiting."));
  EXPECT_EQ(drop_file_line(15), "10");
  EXPECT_FALSE(validation_log_exists());
}

TEST_F(CallBack, TimeRunningOutWhileDiallingEndsWith1009) {
  start_clock_at(10, 30);
  CallerRecord caller;
  caller.minutes = 1;
  board_has_door_sys(caller);
  board_has_config();
  SimConfig sim;
  sim.caller_no_answer = true;
  caller_on_modem(cooperative_caller(), sim);
  EXPECT_EQ(run_door(), 241);
  EXPECT_TRUE(local_screen_showed("Sorry, you have exceeded your time limit for today."));
  EXPECT_TRUE(local_screen_showed("Attempting Connect..."));
}

TEST_F(CallBack, SysopHangingUpWhileDiallingEndsWith1010) {
  board_has_door_sys();
  board_has_config();
  SimConfig sim;
  sim.caller_no_answer = true;
  caller_on_modem(cooperative_caller(), sim);
  sysop_presses_at(60000, kScanAltH);
  EXPECT_EQ(run_door(), 242);
  EXPECT_TRUE(local_screen_showed("Attempting Connect..."));
}

TEST_F(CallBack, ALocalSessionSendsNoModemCommandAndAbortsAfterBothPasses) {
  CallerRecord caller;
  caller.baud = 0;
  board_has_door_sys(caller);
  board_has_config();
  sysop_types_at(1000, "D");
  sysop_types_at(2000, "Y");
  sysop_types_at(3000, "Y");

  EXPECT_EQ(run_door(), 0);

  EXPECT_EQ(vline_driver_calls(), 0u);
  EXPECT_EQ(local_count("Initalizing Modem..."), 2);
  EXPECT_TRUE(local_screen_showed("Aborting call back verifier..."));
  EXPECT_EQ(drop_file_line(15), "10");
  // Both passes waited out: two times (1 s of echo, 5 s, 81 x 500 ms).
  EXPECT_GE(vclock_now(), 3000u + 7000u + 4000u + 2u * (500u + 5000u + 500u + 81u * 500u));
}

TEST_F(CallBack, MissingConfigurationEndsWithItsMessageOnBothSides) {
  board_has_door_sys();
  config_file_ = board_.file("NOSUCH.CFG");
  vline_set_carrier(0, true);
  EXPECT_EQ(run_door(), 0);
  EXPECT_NE(caller_received().find("Cannot load configuration...."), std::string::npos);
  EXPECT_TRUE(local_screen_showed("Cannot load configuration...."));
}

TEST_F(CallBack, ALevelThatIsNoNumberEndsWith106) {
  board_has_door_sys();
  board_has_config(ConfigRecord{.validated = "20x"});
  vline_set_carrier(0, true);
  EXPECT_EQ(run_door(), 106);
}

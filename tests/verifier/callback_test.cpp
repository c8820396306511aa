// The call-back dialogue end to end on the virtual machine: the door run as
// the BBS runs it, the caller on a simulated modem line that the door hangs
// up and dials back.
#include "callback_fixture.h"

namespace {

// Runs complete calls and checks them from both ends: what the caller and the sysop saw, which
// bytes reached the modem and when, and what the board's files hold afterwards. A test writes the
// drop file and configuration, attaches a script with caller_on_modem, calls run_door and then
// reads the results. The script advances by waiting for a prompt before it types, so the prompt
// texts here have to match the door's own exactly. Tests that loop over cases reset the process
// state and replace the modem link, because the board directory and the fixture live on from case
// to case.
SimStep wait_for(std::string_view text) { return SimStep{SimStepKind::Wait, std::string(text), 0}; }
SimStep type(std::string_view text) { return SimStep{SimStepKind::Type, std::string(text), 0}; }

/// The caller's script up to the RING, then the name tries.
std::vector<SimStep> caller_answering_with(std::vector<std::string> names, std::string_view keys = "DYY") {
  // The empty name is a filler: the steps that would type it lie behind the answer and are
  // removed.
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

  EXPECT_THAT(caller_screen(), HasSubstr("  D) Call 416-736-1234"));
  EXPECT_THAT(caller_screen(), HasSubstr("Hello, this is the call back verifier program."));
  EXPECT_THAT(caller_screen(), HasSubstr("Great, you got it!"));
  EXPECT_THAT(caller_screen(), HasSubstr("Returning to the BBS..."));
  // The area code 416 is left out of the dialled number, although the menu, the drop file and the
  // validation line show it.
  EXPECT_THAT(modem_received(), HasSubstr("ATZ\rATH0\rATDT736-1234\r"));
  EXPECT_TRUE(local_screen_showed("Carrier Detected"));
  EXPECT_EQ(drop_file_line(15), "20");
  EXPECT_EQ(drop_file_line(13), "416-736-1234");
  EXPECT_EQ(validation_log(), board_validation_line("John Smith", "416-736-1234"));
}

TEST_F(CallBack, KeepsTheWaitsOfTheDialBack) {
  board_has_door_sys();
  board_has_config();
  caller_on_modem(cooperative_caller());
  ASSERT_EQ(run_door(), 0);

  // The instructions go out, 7 s pass, then "Click!" and the first DTR drop.
  std::uint64_t instructions = modem_link_sent_at(modem_, "or hear the phone ring.\n\r\n\r");
  std::uint64_t click = modem_link_sent_at(modem_, "Click!\n\r");
  // The differences below are taken between unsigned times, so a text that was not sent has to
  // stop the test here.
  ASSERT_NE(instructions, kSimNever);
  EXPECT_EQ(click - instructions, 7000u);
  const std::vector<DtrChange>& dtr = vline(0).dtr_history;
  ASSERT_FALSE(dtr.empty());
  // The line drops in the same millisecond as "Click!" is sent, with no wait between the two.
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
  // Once reconnected, 80 colons go out 50 ms apart.
  std::uint64_t second_colon = modem_link_sent_at(modem_, "::");
  std::uint64_t last_colon = modem_link_sent_at(modem_, std::string(80, ':'));
  ASSERT_NE(last_colon, kSimNever);
  // The search is for two colons because a single one already occurs in prompts such as "Choice:
  // ". From the second colon to the eightieth there are 78 gaps, so 78 x 50 = 3900 ms.
  EXPECT_EQ(last_colon - second_colon, 78u * 50u);
}

TEST_F(CallBack, SucceedsFromExitInfoWithItsDorinfo) {
  BoardCaller caller;
  board_has_exitinfo(caller);
  board_has_config();
  caller_on_modem(cooperative_caller());

  EXPECT_EQ(run_door(), 0);

  std::string after = board_.read("EXITINFO.BBS");
  ASSERT_EQ(after.size(), 2363u);
  // The level is a 16-bit number with its low byte first, here 20 and 0. The casts keep a byte
  // from 0x80 up from being extended with its sign.
  EXPECT_EQ(static_cast<unsigned char>(after[691]) | static_cast<unsigned char>(after[692]) << 8, 20);
  EXPECT_EQ(after.substr(2000, 1), board_exitinfo_record(caller).substr(2000, 1));  // a byte the door does not own
  EXPECT_EQ(validation_log(), board_validation_line("John Smith", "416-736-1234"));
  EXPECT_EQ(board_.read("DORINFO1.DEF"), dorinfo_text(caller));  // never written
}

TEST_F(CallBack, FromDorinfoLeavesOnlyTheLogLine) {
  BoardCaller caller;
  caller.user_name = "JOHN SMITH";  // as many boards write it; the typed name differs in case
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

  EXPECT_THAT(caller_screen(), HasSubstr("  V) Call Error"));
  EXPECT_EQ(board_.read("DORINFO1.DEF"), before);
  // The validation line takes the name as the drop file has it, not as the caller typed it.
  EXPECT_EQ(validation_log(), board_validation_line("JOHN SMITH", "416-736-1234"));
}

TEST_F(CallBack, DialsTheExchangeAndLineWithThePrefixAsConfigured) {
  struct Case {
    std::string prefix;
    std::string dial;
  };
  // The prefix goes between "ATD" and the number unchanged, comma included: "P9," gives
  // "ATDP9,736-1234", and an empty prefix leaves plain "ATD".
  for (const Case& c : {Case{"T", "ATDT736-1234\r"}, Case{"", "ATD736-1234\r"}, Case{"P9,", "ATDP9,736-1234\r"}}) {
    reset_process_state();
    start_clock_at(10);
    board_has_door_sys();
    board_has_config(BoardConfig{.dial_prefix = c.prefix});
    SimConfig sim;
    sim.caller_no_answer = true;
    modem_link_detach(modem_);
    // A new link starts with nothing sent, so a dial string from the previous prefix cannot
    // satisfy the check.
    modem_ = ModemLink{};
    caller_on_modem(cooperative_caller(), sim);
    EXPECT_EQ(run_door(), 0) << c.prefix;
    EXPECT_THAT(modem_received(), HasSubstr(c.dial)) << c.prefix;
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
  // The call-back level is written before anyone answers and stays when nobody does; only the
  // validated level and the log line depend on the name.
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
  // Without a hang-up the door does not go on to the initialisation string, so neither dialling
  // pass begins.
  EXPECT_THAT(modem_received(), Not(HasSubstr("ATZ")));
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
    // The board directory is shared by the cases, and a line left by a verified one would make the
    // next look verified too.
    std::filesystem::remove(board_.file("ZEMBO.VAL"));
    BoardCaller caller;
    caller.user_name = c.record_name;
    board_has_door_sys(caller);
    board_has_config();
    caller_on_modem(caller_answering_with(c.typed));

    EXPECT_EQ(run_door(), 0) << c.what;
    int misses = 0;
    for (std::size_t at = caller_screen().find("Sorry, incorrect..."); at != std::string::npos;
         at = caller_screen().find("Sorry, incorrect...", at + 1))
      ++misses;
    // A match on the third try leaves 3 - 1 = 2 misses and a match on the first leaves none;
    // without a match all three tries miss.
    EXPECT_EQ(misses, c.verified ? static_cast<int>(c.typed.size()) - 1 : 3) << c.what;
    EXPECT_EQ(drop_file_line(15), c.verified ? "20" : "10") << c.what;
    EXPECT_EQ(validation_log_exists(), c.verified) << c.what;
    if (c.verified) {
      EXPECT_EQ(validation_log(), board_validation_line(c.record_name, "416-736-1234")) << c.what;
    }
    EXPECT_THAT(caller_screen(), HasSubstr("Returning to the BBS...")) << c.what;
  }
}

TEST_F(CallBack, ANumberScreenedOutIsNotWrittenBackInPlaceOfTheCallersOwn) {
  board_has_door_sys();  // the voice number (416) 555-1234 screens "Illegal"
  board_has_config();
  caller_on_modem(cooperative_caller());
  ASSERT_EQ(run_door(), 0);
  EXPECT_THAT(caller_screen(), HasSubstr("  V) Call Illegal"));
  EXPECT_EQ(drop_file_line(12), "(416) 555-1234");
  // The data number passed the screening and is written back in its new form, while the voice
  // number above keeps the form it came in.
  EXPECT_EQ(drop_file_line(13), "416-736-1234");
}

TEST_F(CallBack, CarrierLostAfterReconnectionEndsWith1001) {
  board_has_door_sys();
  board_has_config();
  SimConfig sim;
  sim.drop_on_text = "Please enter your NAME";
  caller_on_modem(cooperative_caller(), sim);
  EXPECT_EQ(run_door(), door_exit_status(kExitCarrierLost));
  EXPECT_TRUE(local_screen_showed("CARRIER LOST. Program Exiting."));
  // The call-back level was written before the reconnection and is kept, but without a matched
  // name there is no rise to 20.
  EXPECT_EQ(drop_file_line(15), "10");
  EXPECT_FALSE(validation_log_exists());
}

TEST_F(CallBack, TimeRunningOutWhileDiallingEndsWith1009) {
  start_clock_at(10, 30);
  BoardCaller caller;
  // A time of 1 gets the caller through the menu but not through two unanswered passes, which by
  // the sum in the local session test take 93 s of waiting.
  caller.time_left = 1;
  board_has_door_sys(caller);
  board_has_config();
  SimConfig sim;
  sim.caller_no_answer = true;
  caller_on_modem(cooperative_caller(), sim);
  EXPECT_EQ(run_door(), door_exit_status(kExitTimeUp));
  EXPECT_TRUE(local_screen_showed("Sorry, you have exceeded your time limit for today."));
  // Shows that the time ran out after dialling had begun, not already at the menu.
  EXPECT_TRUE(local_screen_showed("Attempting Connect..."));
}

TEST_F(CallBack, SysopHangingUpWhileDiallingEndsWith1010) {
  board_has_door_sys();
  board_has_config();
  SimConfig sim;
  sim.caller_no_answer = true;
  caller_on_modem(cooperative_caller(), sim);
  // Nobody answers, so at 60000 ms the door is still busy with its passes when Alt-H arrives.
  sysop_presses_at(60000, kScanAltH);
  EXPECT_EQ(run_door(), door_exit_status(kExitSysopHungUp));
  EXPECT_TRUE(local_screen_showed("Attempting Connect..."));
}

TEST_F(CallBack, ALocalSessionSendsNoModemCommandAndAbortsAfterBothPasses) {
  BoardCaller caller;
  caller.baud_rate = 0;
  board_has_door_sys(caller);
  board_has_config();
  sysop_types_at(1000, "D");
  sysop_types_at(2000, "Y");
  sysop_types_at(3000, "Y");

  EXPECT_EQ(run_door(), 0);

  // The door goes through the same steps and waits as with a modem, yet must not touch the serial
  // driver once.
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
  // No modem link is attached here, so the caller's side is read from the line itself and not from
  // caller_screen.
  EXPECT_THAT(caller_received(), HasSubstr("Cannot load configuration...."));
  EXPECT_TRUE(local_screen_showed("Cannot load configuration...."));
}

TEST_F(CallBack, ALevelThatIsNoNumberEndsWith106) {
  board_has_door_sys();
  // The run-time error number is the exit status itself, unlike the door's own codes, which go
  // through door_exit_status.
  board_has_config(BoardConfig{.validated = "20x"});
  vline_set_carrier(0, true);
  EXPECT_EQ(run_door(), 106);
}

// The callback menu as the caller meets it: which keys it takes, what each
// shows, and how it ends. The caller types on the line; no modem is needed
// until the dial-back, which these tests do not reach or let fail.
#include "callback_fixture.h"

class Menu : public CallbackTest {
 protected:
  void SetUp() override {
    CallbackTest::SetUp();
    board_has_config();
    vline_set_carrier(0, true);  // the caller is on line; a test may schedule its loss
  }
  /// The door runs with the caller's keys already on the line.
  int run_with_keys(std::string_view keys, const BoardCaller& caller = {}) {
    board_has_door_sys(caller);
    caller_types(keys);
    return run_door();
  }
  std::string caller_text() const { return caller_received(); }
  static int count(const std::string& all, std::string_view text) {
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(Menu, ShowsTheScreenedNumbersInItsColours) {
  drop_carrier_at(1000);  // leave once the menu is up
  EXPECT_EQ(run_with_keys(""), door_exit_status(kExitCarrierLost));
  const std::string& sent = caller_text();
  std::string menu = ansi_colour("1;40;31") + "\x1b[2J" + "ZEMBO 2.04 - Call back verifier\n\r";
  EXPECT_THAT(sent, HasSubstr(menu));
  EXPECT_THAT(sent, HasSubstr(ansi_colour("40;36") + "  D) Call 416-736-1234\n\r  V) Call Illegal\n\r"
                              "  C) Change phone number\n\r  Q) Quit\n\r\n\r" +
                              ansi_colour("1;40;36") + "Choice: " + ansi_colour("1;40;37")));
  EXPECT_TRUE(local_screen_showed("  D) Call 416-736-1234"));
}

TEST_F(Menu, QuitAbortsAfterTwoAndAHalfSeconds) {
  EXPECT_EQ(run_with_keys("q"), 0);
  const std::string& sent = caller_text();
  EXPECT_THAT(sent, HasSubstr("Choice: " + ansi_colour("1;40;37") + "Q\n\r\n\rAborting call back verifier...\n\r"));
  // 2.5 s after the abort text, then door_close's 500 ms.
  EXPECT_EQ(vclock_delayed_ms(), 2500u + 500u);
  EXPECT_EQ(drop_file_text(), door_sys_text({}));
}

TEST_F(Menu, KeysOutsideTheSetAreDroppedUnseenAndLowerCaseActsAsUpper) {
  EXPECT_EQ(run_with_keys("x1\r\x1b" "d" "z" "n" "q"), 0);
  const std::string& sent = caller_text();
  // d picked the data number; the stray keys left no trace.
  EXPECT_THAT(sent, HasSubstr("Choice: " + ansi_colour("1;40;37") + "D\n\r\n\r"));
  EXPECT_THAT(sent, Not(HasSubstr("x1")));
  EXPECT_THAT(sent, HasSubstr("Calling you back at "));
  // n to the first question redraws the menu at once, without an echo.
  EXPECT_EQ(count(sent, "Callback verifier options:"), 2);
  EXPECT_THAT(sent, Not(HasSubstr("? n")));
  EXPECT_THAT(sent, Not(HasSubstr("? N")));
}

TEST_F(Menu, ANumberThatIsNotCallableOnlyRedrawsTheMenu) {
  // V is Illegal: the menu comes back without a word; then Q.
  EXPECT_EQ(run_with_keys("vq"), 0);
  const std::string& sent = caller_text();
  EXPECT_EQ(count(sent, "Callback verifier options:"), 2);
  EXPECT_THAT(sent, Not(HasSubstr("Calling you back at ")));
}

TEST_F(Menu, ANewNumberIsScreenedAndShownOnTheDataLine) {
  struct Case {
    std::string typed;
    std::string shown;
  };
  for (const Case& c : {Case{"736-1234", "416-736-1234"}, Case{"555-1234", "Illegal"},
                        Case{"(905) 736 1234", "905-736-1234"}}) {
    reset_process_state();
    start_clock_at(10);
    board_has_config();
    vline_set_carrier(0, true);
    // c, the number, then d: n declines the question when there is one.
    EXPECT_EQ(run_with_keys("c" + c.typed + "\rdnq"), 0) << c.typed;
    const std::string& sent = caller_text();
    EXPECT_THAT(sent, HasSubstr("New phone number: ")) << c.typed;
    EXPECT_THAT(sent, HasSubstr("  D) Call " + c.shown + "\n\r")) << c.typed;
    // D dials only a callable number.
    EXPECT_EQ(sent.find("Calling you back at ") != std::string::npos, c.shown != "Illegal") << c.typed;
  }
}

TEST_F(Menu, WithoutNumbersInTheDropFileBothLinesReadError) {
  drop_file_ = board_.write("DORINFO1.DEF", dorinfo_text({}));
  vline_set_carrier(0, true);
  caller_types("dvq");
  EXPECT_EQ(run_door(), 0);
  const std::string& sent = caller_text();
  EXPECT_THAT(sent, HasSubstr("  D) Call Error\n\r  V) Call Error\n\r"));
  EXPECT_EQ(count(sent, "Callback verifier options:"), 3);
}

TEST_F(Menu, NoToTheLocalCallQuestionEndsWithTheRefusal) {
  EXPECT_EQ(run_with_keys("dyn "), 0);
  const std::string& sent = caller_text();
  EXPECT_THAT(sent, HasSubstr("This program will not call you back properly if you are calling long-distance.\n\r"));
  EXPECT_THAT(sent, HasSubstr(" a local call? " + ansi_colour("1;40;37") + "No\n\r\n\r" + ansi_colour("1;40;31") +
                              "Sorry, but the call back verifier will not work for you.\n\r"
                              "Please leave a message to the \"Sysop\" of the board and you\n\r"
                              "will be validated manually. In your message be sure to include\n\r"
                              "a time that is good for the Sysop to call you at.\n\r\n\r" +
                              ansi_colour("1;40;37") + "Press any key to continue"));
  EXPECT_EQ(drop_file_text(), door_sys_text({}));
  EXPECT_FALSE(validation_log_exists());
}

TEST_F(Menu, YesTwiceGivesTheInstructions) {
  drop_carrier_at(5000);  // the caller hangs up before the door does
  EXPECT_EQ(run_with_keys("dyy"), 0);
  const std::string& sent = caller_text();
  EXPECT_THAT(sent, HasSubstr("Yes\n\r\n\r" + ansi_colour("1;40;32") +
                              "Okay, the program will hang up on you now and call you back\n\r"
                              "Type \"ATA\" and press enter when you see \"RING\" on your terminal\n\r"
                              "or hear the phone ring.\n\r\n\r"));
}

TEST_F(Menu, InAsciiModeTheMenuLooksTheSameWithoutColourAndClearsWithFormFeeds) {
  BoardCaller caller;
  caller.ansi = false;
  EXPECT_EQ(run_with_keys("q", caller), 0);
  const std::string& sent = caller_text();
  EXPECT_THAT(sent, Not(HasSubstr("\x1b")));
  EXPECT_EQ(sent.substr(0, 2), "\f\f");  // the start-up clear, then the menu's
  EXPECT_THAT(sent, HasSubstr("ZEMBO 2.04 - Call back verifier\n\r"));
}

TEST_F(Menu, CarrierLostAtTheMenuEndsWith1001) {
  drop_carrier_at(30000);
  EXPECT_EQ(run_with_keys(""), door_exit_status(kExitCarrierLost));
  EXPECT_TRUE(local_screen_showed("CARRIER LOST. Program Exiting."));
  EXPECT_EQ(drop_file_text(), door_sys_text({}));
}

// Tests of the board builder the tests, benchmarks and demonstration share:
// each drop file it writes reads back, through the door's own readers, as
// the caller it was built for.

#include "dropfile_fixture.h"

using BoardBuilder = DropFileTest;

TEST_F(BoardBuilder, EachKindOfDropFileReadsAsTheCallerItWasBuiltFor) {
  BoardCaller caller;
  ASSERT_TRUE(board_set(&caller, "com_port", "1"));
  ASSERT_TRUE(board_set(&caller, "baud_rate", "9600"));
  ASSERT_TRUE(board_set(&caller, "user_name", "Jane Caller"));
  ASSERT_TRUE(board_set(&caller, "time_left", "45"));
  ASSERT_TRUE(board_set(&caller, "ansi", "N"));
  ASSERT_TRUE(board_set(&caller, "security_level", "12"));
  ASSERT_TRUE(board_set(&caller, "location", "Hamilton, ON"));
  for (const char* name : {"DOOR.SYS", "DORINFO1.DEF", "EXITINFO.BBS"}) {
    SCOPED_TRACE(name);
    reset_process_state();
    door_init_defaults();
    std::string path = board_write(dir_, name, caller);
    ASSERT_EQ(path, dir_ + "/" + name);
    ASSERT_TRUE(open_drop_file(path));
    EXPECT_EQ(door.com_port, 1);
    EXPECT_EQ(door.baud_rate, 9600);
    EXPECT_EQ(door.user_name, "Jane Caller");
    EXPECT_EQ(door.location, "Hamilton, ON");
    EXPECT_EQ(door.time_left, 45);
    EXPECT_EQ(door.security_level, 12);
    EXPECT_EQ(door.graphics_mode, GraphicsMode::Ascii);
    if (std::string_view(name) != "DORINFO1.DEF") {  // DORINFO carries no phones
      EXPECT_EQ(door.voice_phone, "(416) 555-1234");
      EXPECT_EQ(door.data_phone, "(416) 736-1234");
    }
  }
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"DOOR.SYS", "DORINFO1.DEF", "EXITINFO.BBS"}));
}

TEST_F(BoardBuilder, ALocalCallerNamesNoPortAndTheConfigurationHasItsEightLines) {
  std::vector<std::string> door_sys = board_door_sys_lines({.baud_rate = 0});
  ASSERT_EQ(door_sys.size(), 52u);
  EXPECT_EQ(door_sys[0], "COM0:");
  EXPECT_EQ(board_dorinfo_lines({.baud_rate = 0})[3], "COM0");

  BoardConfig config;
  ASSERT_TRUE(board_set(&config, "dial_prefix", "P"));
  EXPECT_EQ(board_config_lines(config), (std::vector<std::string>{"ZEMBO", "", "", "20", "10", "416", "P", "ATZ"}));
}

TEST_F(BoardBuilder, RejectsUnknownNamesAndValuesNotOfTheirKind) {
  BoardCaller caller;
  BoardConfig config;
  EXPECT_FALSE(board_set(&caller, "nobody", "1"));
  EXPECT_FALSE(board_set(&caller, "baud_rate", "65536"));
  EXPECT_FALSE(board_set(&caller, "node_number", "256"));
  EXPECT_FALSE(board_set(&caller, "time_left", "6O"));
  EXPECT_FALSE(board_set(&caller, "ansi", "yes"));
  EXPECT_FALSE(board_set(&config, "user_name", "x"));
  EXPECT_EQ(caller.baud_rate, BoardCaller{}.baud_rate);
  EXPECT_EQ(board_write(dir_ + "/missing", "DOOR.SYS", caller), "");
}

// Tests of the board builder the tests, benchmarks and demonstration share:
// each drop file it writes reads back, through the door's own readers, as
// the caller it was built for.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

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
    ASSERT_EQ(path, at(name));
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
  EXPECT_EQ(board_write(at("missing"), "DOOR.SYS", caller), "");
}

// zembo-board, as the shell and Python sides call it.
TEST_F(BoardBuilder, TheGeneratorWritesTheFilesNamedWithTheValuesGiven) {
  std::string command = std::string(ZEMBO_BOARD_TOOL) + " '" + dir_ + "' 'user_name=Jim Bob' baud_rate=0 " +
                        "validated=30 DOOR.SYS EXITINFO.BBS zembo.cfg";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  for (int ch; (ch = std::fgetc(pipe)) != EOF;) printed += static_cast<char>(ch);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(printed, at("DOOR.SYS") + "\n" + at("EXITINFO.BBS") + "\n" + at("zembo.cfg") + "\n");

  BoardCaller caller{.baud_rate = 0, .user_name = "Jim Bob"};
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(board_door_sys_lines(caller)));
  EXPECT_EQ(read_file("EXITINFO.BBS"), board_exitinfo_record(caller));
  EXPECT_EQ(read_file("DORINFO1.DEF"), board_text(board_dorinfo_lines(caller)));
  EXPECT_EQ(read_file("zembo.cfg"), board_text(board_config_lines({.validated = "30"})));

  // A name it does not know writes nothing and says which.
  std::string bad = std::string(ZEMBO_BOARD_TOOL) + " '" + dir_ + "' baud=0 OTHER.SYS 2>/dev/null";
  int status = std::system(bad.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_FALSE(std::filesystem::exists(at("OTHER.SYS")));
}

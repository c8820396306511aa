// Whatever a drop file holds, a reader either fills the session or ends
// with its run-time error, and a write-back after a read gives a file that
// reads back the same.
#include <random>

#include "dropfile_fixture.h"

namespace {
std::string random_bytes(std::mt19937& noise, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(noise());
  return s;
}

/// Random bytes with no line end and no end-of-file mark, for a text line.
std::string binary_line(std::mt19937& noise, std::size_t size) {
  std::string s = random_bytes(noise, size);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\x1A') c = '\x7F';
  return s;
}

bool is_run_time_error(int status) { return status == 100 || status == 106; }
}  // namespace

using DropFileGarbage = DropFileTest;

TEST_F(DropFileGarbage, RandomBytesEndInAReadOrARunTimeError) {
  std::mt19937 noise(2024);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = random_bytes(noise, noise() % 3000);
    // Every fourth file is made of short digit lines, so that some random
    // files get through the number lines.
    if (round % 4 == 0)
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 3 == 2 ? '\n' : static_cast<char>('0' + static_cast<unsigned char>(bytes[i]) % 10);
    for (const char* name : {"DOOR.SYS", "DORINFO1.DEF", "EXITINFO.BBS"}) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      reset_process_state();
      write_file(name, bytes);
      int status = exit_status_of([&] { open_drop_file(at(name)); });
      if (status != -1) {
        EXPECT_TRUE(is_run_time_error(status)) << status;
        continue;
      }
      if (std::string_view(name) == "DORINFO1.DEF") continue;
      ASSERT_TRUE(write_drop_file()) << console_transcript();
      std::string written = read_file(name);
      if (std::string_view(name) == "EXITINFO.BBS") {
        EXPECT_EQ(written.size(), 2363u);
      }
      // The write-back reads again, and writing that back changes nothing.
      DoorSession first = door;
      reset_process_state();
      ASSERT_EQ(exit_status_of([&] { open_drop_file(at(name)); }), -1);
      EXPECT_EQ(door.user_name, first.user_name);
      EXPECT_EQ(door.security_level, first.security_level);
      EXPECT_EQ(door.time_left, first.time_left);
      ASSERT_TRUE(write_drop_file());
      EXPECT_EQ(read_file(name), written);
    }
  }
}

TEST_F(DropFileGarbage, BinaryInTextLinesIsCarriedThroughDoorSys) {
  std::mt19937 noise(99);
  std::vector<std::string> lines = board_door_sys_lines();
  for (int text_line : {10, 11, 14, 17, 23, 24, 25, 32, 33, 34, 35, 36, 37, 43, 44, 45, 50})
    lines[text_line - 1] = binary_line(noise, 1 + noise() % 120);
  for (int char_line : {6, 7, 8, 9, 22, 27, 38, 39, 40}) lines[char_line - 1] = binary_line(noise, 1);
  write_file("DOOR.SYS", board_text(lines));
  ASSERT_TRUE(open_drop_file(at("DOOR.SYS")));
  EXPECT_EQ(door.user_name, std::string_view(lines[9]).substr(0, 80));
  ASSERT_TRUE(write_drop_file());
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(lines));
}

// A real drop file is a few kilobytes; the readers take at most 64 KiB of
// one. A line within that is carried through whole; a file whose reader
// needs more ends with the read's run-time error and is never written back.
TEST_F(DropFileGarbage, LongLinesWithinTheBoundAndRunawayFilesPastIt) {
  const std::string long_line(60 * 1024, 'x');
  const std::string huge(10 * 1024 * 1024, 'x');

  std::vector<std::string> door_sys = board_door_sys_lines({.location = long_line});
  write_file("DOOR.SYS", board_text(door_sys));
  ASSERT_TRUE(open_drop_file(at("DOOR.SYS")));
  EXPECT_EQ(door.location, long_line.substr(0, 80));
  EXPECT_EQ(door.password, "SECRET");
  ASSERT_TRUE(write_drop_file());
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(door_sys));

  reset_process_state();
  door_sys[10] = huge;
  write_file("DOOR.SYS", board_text(door_sys));
  EXPECT_EQ(exit_status_of([&] { open_drop_file(at("DOOR.SYS")); }), 100);
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(door_sys));

  reset_process_state();
  door_sys[10] = "Here";
  door_sys[14] = std::string(40, '7');  // a level far past 32 bits
  write_file("DOOR.SYS", board_text(door_sys));
  EXPECT_EQ(exit_status_of([&] { open_drop_file(at("DOOR.SYS")); }), 106);

  std::vector<std::string> dorinfo = board_dorinfo_lines({.ansi = false, .location = long_line, .security_level = 50});
  reset_process_state();
  write_file("DORINFO1.DEF", board_text(dorinfo));
  ASSERT_TRUE(open_drop_file(at("DORINFO1.DEF")));
  EXPECT_EQ(door.location, long_line.substr(0, 80));
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ascii);
  EXPECT_EQ(door.security_level, 50);
  EXPECT_EQ(door.time_left, 60);

  reset_process_state();
  dorinfo[8] = huge;
  write_file("DORINFO1.DEF", board_text(dorinfo));
  EXPECT_EQ(exit_status_of([&] { open_drop_file(at("DORINFO1.DEF")); }), 100);
}

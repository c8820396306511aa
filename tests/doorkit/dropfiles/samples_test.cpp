// Drop files that real BBS packages wrote, kept beside the project (not in
// it): each is read from where it lies, and written back from a copy. A
// clone elsewhere names their folder with ZEMBO_SAMPLES_DIR.
#include <cstdlib>

#include "dropfile_fixture.h"

namespace {
// The result ends in a slash, so sample() can append a name directly. A variable that is set but
// empty counts as unset and gives the default folder beside the source tree.
std::string samples_dir() {
  const char* named = std::getenv("ZEMBO_SAMPLES_DIR");
  if (named != nullptr && *named != '\0') return std::string(named) + "/";
  return std::string(ZEMBO_SOURCE_DIR) + "/../shared/samples/dropfiles/";
}

/// The sample's lines, whatever its line ends.
std::vector<std::string> sample_lines(const std::string& path) {
  // Splits at LF and drops one CR just before it, so "a\r\nb\n" and "a\nb\n" both give {"a", "b"}.
  // A CR anywhere else stays in its line.
  std::string text = file_bytes(path);
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // A last line without a line end still counts, while a file that ends in LF gains no empty line
  // after it.
  if (!line.empty()) lines.push_back(line);
  return lines;
}
}  // namespace

class DropFileSamples : public DropFileTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before the folder is looked for, because a skip here stops only
    // the test body: TearDown still runs.
    DropFileTest::SetUp();
    if (!std::filesystem::is_directory(samples_dir()))
      GTEST_SKIP() << "no samples at " << samples_dir() << " (ZEMBO_SAMPLES_DIR names their folder)";
  }
  std::string sample(const std::string& name) const { return samples_dir() + name; }

  /// Reads a copy of the sample and writes it back: the lines written.
  std::vector<std::string> written_back(const std::string& name) {
    // Only the last part of the path is kept, so "roo/DOOR.SYS" becomes "DOOR.SYS" in the test's
    // own directory and the sample itself is never written to.
    std::string file = std::filesystem::path(name).filename();
    write_file(file, file_bytes(sample(name)));
    // The tests have already read the original into the session, and none of that may reach the
    // copy's write-back. Afterwards door holds what the copy gave, so checks on the first read
    // belong before this call.
    reset_process_state();
    open_drop_file(at(file));
    // EXPECT, not ASSERT: a function that returns a value can't use ASSERT, which returns nothing.
    EXPECT_TRUE(write_drop_file());
    return crlf_split(read_file(file));
  }
};

TEST_F(DropFileSamples, MysticWritesA52LineFileWithLfOnly) {
  ASSERT_TRUE(open_drop_file(sample("mystic-demoscene/DOOR.SYS")));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::DoorSys);
  // Ports count from zero: "COM2:" is read as 1, and 3 is written as "COM4:".
  EXPECT_EQ(door.com_port, 0);
  EXPECT_EQ(door.baud_rate, 38400);
  EXPECT_EQ(door.node_number, 1);
  EXPECT_EQ(door.user_name, "Dexter Cellfish");
  EXPECT_EQ(door.location, "Hokksund");
  EXPECT_EQ(door.security_level, 255);
  EXPECT_EQ(door.time_left, 999);
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);
  EXPECT_EQ(door.conferences, "");
  EXPECT_EQ(door.default_protocol, '\0');
  // Dates are kept as the file's text, not parsed, so a value in no date form still comes back
  // unchanged.
  EXPECT_EQ(door.birth_date, "2460683");
  EXPECT_EQ(door.new_files_scan_date, "00/00/00");
  // One more than a signed 16-bit number can hold.
  EXPECT_EQ(door.files_limit, 32768);
  EXPECT_EQ(door.sysop_name, "Dexter of Cellfish");
  EXPECT_EQ(door.messages_posted, 1);
  // Every line is in its canonical form already, so only the line ends change.
  EXPECT_EQ(written_back("mystic-demoscene/DOOR.SYS"), sample_lines(sample("mystic-demoscene/DOOR.SYS")));
}

TEST_F(DropFileSamples, ALocalLogonWithMinutesPast16Bits) {
  ASSERT_TRUE(open_drop_file(sample("cycon-odyssey/DOOR.SYS")));
  // A local logon has no serial port: the port is 0xFFFF and the rate 0.
  EXPECT_EQ(door.com_port, 0xFFFF);
  EXPECT_EQ(door.baud_rate, 0);
  EXPECT_EQ(door.dte_rate, 0);
  EXPECT_EQ(door.time_left, 32756);
  EXPECT_EQ(door.call_time, "4:59 pm");
  EXPECT_EQ(door.main_directory, "\\");
  EXPECT_EQ(door.general_directory, "\\");
  EXPECT_EQ(door.user_name, "CORPORAL CLEGG");
  EXPECT_EQ(door.user_comment, "Helluva Guy.");
  // The seconds are derived from the minutes; every other line stays.
  std::vector<std::string> expected = sample_lines(sample("cycon-odyssey/DOOR.SYS"));
  expected[17] = std::to_string(32756 * 60);
  EXPECT_EQ(written_back("cycon-odyssey/DOOR.SYS"), expected);
}

TEST_F(DropFileSamples, RemoteAccessDoorSys) {
  ASSERT_TRUE(open_drop_file(sample("openolms-ra/DOOR.SYS")));
  EXPECT_EQ(door.com_port, 0xFFFF);
  EXPECT_EQ(door.baud_rate, 0);
  // The largest unsigned 16-bit value, which must not turn into -1.
  EXPECT_EQ(door.security_level, 65535);
  EXPECT_EQ(door.last_call_date, "03-30-95");
  EXPECT_EQ(door.user_record_number, 0);
  EXPECT_EQ(door.event_time, "none");
  EXPECT_EQ(door.user_comment, "(Old:100/8/10000/974/65000)");
  EXPECT_EQ(door.time_left, 599);
  EXPECT_EQ(door.messages_posted, 4929);
  EXPECT_EQ(written_back("openolms-ra/DOOR.SYS"), sample_lines(sample("openolms-ra/DOOR.SYS")));
}

TEST_F(DropFileSamples, RemoteAccessDorinfo) {
  ASSERT_TRUE(open_drop_file(sample("openolms-ra/DORINFO1.DEF")));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::Dorinfo);
  EXPECT_EQ(door.sysop_name, "PETE ROCCA");
  EXPECT_EQ(door.user_name, "PETE ROCCA");
  EXPECT_EQ(door.com_port, 0xFFFF);
  EXPECT_EQ(door.baud_rate, 0);  // "0 BAUD-R,N,8,1"
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);  // graphics 3
  EXPECT_EQ(door.security_level, 65535);
  EXPECT_EQ(door.time_left, 599);
}

TEST_F(DropFileSamples, TheOld31LineLayoutWithAPortWithoutColon) {
  ASSERT_TRUE(open_drop_file(sample("roo/DOOR.SYS")));
  EXPECT_EQ(door.com_port, 3);
  EXPECT_EQ(door.baud_rate, 19200);
  EXPECT_EQ(door.user_name, "Frank Boyd");
  EXPECT_EQ(door.password, "wotjsys");
  EXPECT_EQ(door.time_left, 998);
  EXPECT_EQ(door.download_kbytes_limit, 99999);
  EXPECT_EQ(door.birth_date, "");
  EXPECT_EQ(door.messages_posted, 0);
  std::vector<std::string> written = written_back("roo/DOOR.SYS");
  // ASSERT, because the checks below index up to 51 and would run past a shorter vector.
  ASSERT_EQ(written.size(), 52u);
  std::vector<std::string> original = sample_lines(sample("roo/DOOR.SYS"));
  // The port is written in its canonical form, with the colon the sample lacks.
  EXPECT_EQ(written[0], "COM4:");
  EXPECT_EQ(written[17], std::to_string(998 * 60));
  EXPECT_EQ(std::vector<std::string>(written.begin() + 1, written.begin() + 17),
            std::vector<std::string>(original.begin() + 1, original.begin() + 17));
  EXPECT_EQ(std::vector<std::string>(written.begin() + 18, written.begin() + 31),
            std::vector<std::string>(original.begin() + 18, original.end()));
  EXPECT_EQ(written[31], "");  // a birth date the file did not have
  EXPECT_EQ(written[51], "0");  // messages left, likewise
}

TEST_F(DropFileSamples, AHandMadeFileWithAWordForTheSerialRate) {
  // Line 5 holds N where the serial port's rate belongs: a number line
  // that is not a number ends the door with its run-time error.
  EXPECT_EQ(exit_status_of([&] { open_drop_file(sample("edandd/DOOR.SYS")); }), 106);
  EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 106"));
  // The rows are joined with nothing between them, so a path broken at the screen's edge can be
  // matched whole.
  std::string report = std::string(console_row_text(1)) + std::string(console_row_text(2)) +
                       std::string(console_row_text(3));  // a long path wraps
  EXPECT_THAT(report, HasSubstr("edandd/DOOR.SYS line 5."));
}

TEST_F(DropFileSamples, TheStandardDorinfo) {
  ASSERT_TRUE(open_drop_file(sample("jezebel/DORINFO1.DEF")));
  EXPECT_EQ(door.sysop_name, "Brian Schulteis");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_EQ(door.baud_rate, 38400);
  EXPECT_EQ(door.user_name, "Jason Kessler");
  EXPECT_EQ(door.location, "Port Orchard, WA");
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);
  EXPECT_EQ(door.security_level, 10);
  EXPECT_EQ(door.time_left, 60);
}

// The file name is matched without regard to case.
TEST_F(DropFileSamples, ALowerCaseDorinfoWithAHandle) {
  ASSERT_TRUE(open_drop_file(sample("sonic-bbs/dorinfo1.def")));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::Dorinfo);
  EXPECT_EQ(door.sysop_name, "Igor Loncarevic");
  EXPECT_EQ(door.com_port, 1);  // "COM2:"
  EXPECT_EQ(door.baud_rate, 2400);
  // An exact match, so a one-word name must not end in a space.
  EXPECT_EQ(door.user_name, "anubis");
  EXPECT_EQ(door.location, "");
  EXPECT_EQ(door.security_level, 0);
  EXPECT_EQ(door.time_left, 19);
}

// Tests of the DORINFOx.DEF reader.

#include <map>

#include "dropfile_fixture.h"

namespace {
// Reads twelve-line DORINFO files through read_dorinfo and compares the session with a table of
// expected values. Each case alters a few lines of the standard form below and names just the
// fields that then differ. The files are written with both CR LF and LF line ends, from a reset
// session each time. Further tests cover overlong text, words in number lines and a file that is
// absent.
const std::vector<std::string> kStandard = board_dorinfo_lines({.com_port = 1,
                                                                 .user_name = "JOHN SMITH",
                                                                 .location = "TORONTO, ON",
                                                                 .security_level = 50,
                                                                 .sysop_name = "SAM SYSOP",
                                                                 .bbs_name = "NIGHT OWL BBS"});

// The defaults are what the unaltered standard form gives, so a case overrides only what its
// changed lines affect. Changing kStandard means changing these defaults with it.
struct DorinfoCase {
  const char* what;
  std::map<int, std::string> changed;  ///< line number -> its text
  std::size_t line_count = 12;
  // What door holds afterwards.
  std::string sysop = "SAM SYSOP";
  std::string user = "JOHN SMITH";
  // Ports count from 0, so COM2 is 1 and COM10 is 9; 0xFFFF means that no port was found, as for
  // COM0 or a line that is too short.
  std::uint16_t port = 1;
  std::uint16_t rate = 2400;
  GraphicsMode graphics = GraphicsMode::Ansi;
  std::uint16_t security = 50;
  std::uint16_t minutes = 60;
};

std::vector<DorinfoCase> dorinfo_cases() {
  std::vector<DorinfoCase> cases;
  // Returns a pointer into the vector so that a case can be adjusted on the spot. The next call
  // may move the elements, so the pointer must not be used after it.
  auto add = [&](const char* what, std::map<int, std::string> changed) {
    DorinfoCase c;
    c.what = what;
    c.changed = std::move(changed);
    cases.push_back(c);
    return &cases.back();
  };
  add("the standard form", {});
  add("empty last name", {{8, ""}})->user = "JOHN";
  add("empty sysop last name", {{3, ""}})->sysop = "SAM";
  add("graphics 0", {{10, "0"}})->graphics = GraphicsMode::Ascii;
  add("graphics 0 and more", {{10, "0 = none"}})->graphics = GraphicsMode::Ascii;
  add("graphics 2", {{10, "2"}});
  add("graphics 3", {{10, "3"}});
  add("graphics empty", {{10, ""}});
  add("line 6 anything", {{6, "-1 WHATEVER 99"}});
  add("security with more text", {{11, "50 more text"}, {12, "45"}})->minutes = 45;
  DorinfoCase* blanks = add("numbers with blanks around", {{11, "  70  "}, {12, "\t5"}});
  blanks->security = 70;
  blanks->minutes = 5;
  add("a local call", {{4, "COM0"}, {5, "0 BAUD,N,8,1"}})->rate = 0;
  // The line above has already used the returned pointer for the rate; back() reaches the same
  // case for its second difference.
  cases.back().port = 0xFFFF;
  add("a -R rate", {{5, "0 BAUD-R,N,8,1"}})->rate = 0;
  add("a bare rate", {{5, "57600"}})->rate = 57600;
  add("a rate above 16 bits", {{5, "115200 BAUD,N,8,1"}})->rate = 65535;
  add("a rate that is no number", {{5, "FAST BAUD"}})->rate = 0;
  add("an empty rate", {{5, ""}})->rate = 0;
  add("port with a colon", {{4, "COM2:"}});
  add("two-digit port", {{4, "COM10"}})->port = 9;
  add("port in lower case", {{4, "com3"}})->port = 2;
  add("port line too short", {{4, "CO"}})->port = 0xFFFF;
  add("security above 16 bits", {{11, "70000"}})->security = 65535;
  add("negative minutes", {{12, "-5"}})->minutes = 0;
  // First name, blank and last name are joined and then cut at 80: 79 letters and the blank fill
  // it, so nothing of SMITH remains.
  add("names longer than 80", {{7, std::string(79, 'J')}, {8, "SMITH"}})->user = std::string(79, 'J') + " ";
  add("a first name cut to 80", {{7, std::string(90, 'J')}, {8, ""}})->user = std::string(80, 'J');
  // Lines that are absent read as 0: ten lines lose both level and minutes, eleven lose the
  // minutes.
  DorinfoCase* ten = add("ten lines", {});
  ten->line_count = 10;
  ten->security = 0;
  ten->minutes = 0;
  DorinfoCase* eleven = add("eleven lines", {});
  eleven->line_count = 11;
  eleven->minutes = 0;
  DorinfoCase* thirteen = add("a thirteenth line", {});
  thirteen->line_count = 13;
  return cases;
}
}  // namespace

using DorinfoReader = DropFileTest;

TEST_F(DorinfoReader, ReadsEachLineAsTheTableSays) {
  for (const DorinfoCase& c : dorinfo_cases()) {
    for (const char* eol : {"\r\n", "\n"}) {
      SCOPED_TRACE(std::string(c.what) + (eol[0] == '\n' ? ", LF only" : ", CR LF"));
      reset_process_state();
      std::vector<std::string> lines = kStandard;
      lines.push_back("EXTRA 13");
      for (const auto& [n, text] : c.changed) lines[n - 1] = text;
      // Cutting to the case's length comes last, because the changes above index into the full
      // list. Thirteen lines keep "EXTRA 13", which must have no effect.
      lines.resize(c.line_count);
      write_file("DORINFO1.DEF", board_text(lines, eol));

      read_dorinfo(at("DORINFO1.DEF"));
      EXPECT_EQ(door.drop_file_kind, DropFileKind::Dorinfo);
      EXPECT_EQ(door.sysop_name, c.sysop);
      EXPECT_EQ(door.user_name, c.user);
      EXPECT_EQ(door.location, c.line_count >= 9 ? lines[8] : "");
      EXPECT_EQ(door.com_port, c.port);
      EXPECT_EQ(door.baud_rate, c.rate);
      EXPECT_EQ(door.graphics_mode, c.graphics);
      EXPECT_EQ(door.security_level, c.security);
      EXPECT_EQ(door.time_left, c.minutes);
      // The node number stays 0 after a DORINFO read.
      EXPECT_EQ(door.node_number, 0);
    }
  }
}

TEST_F(DorinfoReader, TextLinesAreCutTo80AndTheRestSkipped) {
  std::vector<std::string> lines = kStandard;
  lines[8] = std::string(85, 'L');
  write_file("DORINFO1.DEF", board_text(lines));
  read_dorinfo(at("DORINFO1.DEF"));
  EXPECT_EQ(door.location, std::string(80, 'L'));
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);
  EXPECT_EQ(door.security_level, 50);
}

TEST_F(DorinfoReader, AWordWhereANumberMustBeIsARunTimeError) {
  for (int line : {11, 12}) {
    SCOPED_TRACE(line);
    reset_process_state();
    std::vector<std::string> lines = kStandard;
    lines[line - 1] = "NONE";
    write_file("DORINFO1.DEF", board_text(lines));
    EXPECT_EQ(exit_status_of([&] { read_dorinfo(at("DORINFO1.DEF")); }), 106);
    EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 106"));
  }
}

TEST_F(DorinfoReader, AFileThatCannotBeOpenedChangesNothing) {
  door.user_name = "Unknown";
  read_dorinfo(at("DORINFO1.DEF"));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::None);
  EXPECT_EQ(door.user_name, "Unknown");
}

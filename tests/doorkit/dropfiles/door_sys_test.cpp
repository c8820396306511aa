// Tests of the DOOR.SYS reader and its write-back.

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "dropfile_fixture.h"

namespace {
// A caller on COM2 at 14400 bps on node 3: with the board's other values
// every line is different, so a line read into the wrong field shows.
const std::vector<std::string> kFull =
    board_door_sys_lines({.com_port = 1, .baud_rate = 14400, .node_number = 3, .user_name = "Jane Caller"});

// Keys are line numbers counted from 1, so {15, ""} empties lines[14]. There is no range check: a
// key must lie between 1 and the number of lines given. The base is taken by value, which leaves
// kFull untouched for the next case.
std::vector<std::string> with(std::map<int, std::string> changed, std::vector<std::string> lines = kFull) {
  for (const auto& [n, text] : changed) lines[n - 1] = text;
  return lines;
}
}  // namespace

using DoorSysFile = DropFileTest;

/// A field's value as text, whatever its type, for a table of expected values.
template <typename T>
std::string shown(const T& value) {
  // The char branch must come before the arithmetic one, since char is arithmetic too and 'Y'
  // would come out as "89". Enums show their number, so Ansi is "2". The last branch takes
  // whatever converts to a string_view, and if constexpr keeps std::to_string from being compiled
  // for such types.
  if constexpr (std::is_same_v<T, char>) return std::string(1, value);
  else if constexpr (std::is_enum_v<T>) return std::to_string(static_cast<int>(value));
  else if constexpr (std::is_arithmetic_v<T>) return std::to_string(value);
  else return std::string(std::string_view(value));
}

// One row of the table that ties a line to a field. The value is a function and not a stored
// string because the table is built before any file is read; calling it later fetches the field as
// it is then.
struct FieldRead {
  int line;                ///< the DOOR.SYS line the field comes from
  const char* field;
  std::string (*value)();  ///< the field as the reader left it, as text
  const char* expected;    ///< from kFull's line
};

// The name is used twice, as the label and as the member that is read, so a failure message cannot
// name a different field from the one compared. The lambda captures nothing, which lets it convert
// to the plain function pointer in FieldRead.
#define FIELD(line, name, expected) \
  FieldRead { line, #name, [] { return shown(door.name); }, expected }

// Line 18, the time left in seconds, is no field of its own: the door keeps
// the minutes of line 19.
const FieldRead kFieldReads[] = {
    FIELD(1, com_port, "1"),
    FIELD(2, baud_rate, "14400"),
    FIELD(3, data_bits, "8"),
    FIELD(4, node_number, "3"),
    FIELD(5, dte_rate, "19200"),
    FIELD(6, screen_display_flag, "Y"),
    FIELD(7, printer_flag, "N"),
    FIELD(8, page_bell_flag, "Y"),
    FIELD(9, caller_alarm_flag, "N"),
    FIELD(10, user_name, "Jane Caller"),
    FIELD(11, location, "Toronto, ON"),
    FIELD(12, voice_phone, "(416) 555-1234"),
    FIELD(13, data_phone, "(416) 736-1234"),
    FIELD(14, password, "SECRET"),
    FIELD(15, security_level, "5"),
    FIELD(16, times_on, "42"),
    FIELD(17, last_call_date, "12-20-26"),
    FIELD(19, time_left, "60"),
    FIELD(20, graphics_mode, "2"),  // Ansi
    FIELD(21, screen_length, "24"),
    FIELD(22, expert_flag, "Y"),
    FIELD(23, conferences, "1,2,3"),
    FIELD(24, current_conference, "2"),
    FIELD(25, expiry_date, "12-31-99"),
    FIELD(26, user_record_number, "1234"),
    FIELD(27, default_protocol, "Z"),
    FIELD(28, uploads, "17"),
    FIELD(29, downloads, "29"),
    FIELD(30, download_kbytes_today, "300"),
    FIELD(31, download_kbytes_limit, "5000"),
    FIELD(32, birth_date, "07-04-70"),
    FIELD(33, main_directory, "C:\\BBS\\"),
    FIELD(34, general_directory, "C:\\BBS\\GEN\\"),
    FIELD(35, sysop_name, "The Sysop"),
    FIELD(36, alias_name, "Johnny"),
    FIELD(37, event_time, "04:30"),
    FIELD(38, error_correcting_flag, "E"),
    FIELD(39, ansi_in_ng_flag, "A"),
    FIELD(40, record_locking_flag, "R"),
    FIELD(41, default_colour, "7"),
    FIELD(42, time_credit, "15"),
    FIELD(43, new_files_scan_date, "12-10-26"),
    FIELD(44, call_time, "23:10"),
    FIELD(45, last_call_time, "22:00"),
    FIELD(46, files_limit, "25"),
    FIELD(47, files_today, "4"),
    FIELD(48, upload_kbytes, "1024"),
    FIELD(49, download_kbytes, "2048"),
    FIELD(50, user_comment, "New caller"),
    FIELD(51, doors_opened, "9"),
    FIELD(52, messages_posted, "11"),
};
#undef FIELD

// Compares the fields as text, one table row at a time. A failure quotes the source line beside
// the field, so a reader that slips by one line shows up as a run of neighbouring values.
TEST_F(DoorSysFile, ReadsAll52LinesIntoTheirFields) {
  write_file("DOOR.SYS", board_text(kFull));
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::DoorSys);
  for (const FieldRead& r : kFieldReads)
    EXPECT_EQ(r.value(), r.expected) << "line " << r.line << " (" << kFull[r.line - 1] << ") into " << r.field;
}

TEST_F(DoorSysFile, LfOnlyReadsAsCrLfAndIsWrittenBackWithCrLf) {
  write_file("DOOR.SYS", board_text(kFull, "\n"));
  // write_door_sys takes no path and the reader is called directly here, so the test records the
  // path itself, as open_drop_file would.
  door.drop_file_path = at("DOOR.SYS");
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.user_name, "Jane Caller");
  EXPECT_EQ(door.messages_posted, 11);
  ASSERT_TRUE(write_door_sys());
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(kFull));
}

// One round trip through the reader and the write-back. The two maps have different bases: in is
// laid over kFull, and out over the result of that. An empty out therefore means that the file
// comes back exactly as it was read, oddities included.
struct WriteBackCase {
  const char* what;
  std::map<int, std::string> in;   ///< lines changed from kFull in the file read
  void (*change)();                 ///< what the door changes before the write-back
  std::map<int, std::string> out;   ///< lines that then differ from the file read
};

// Stands in for a change, so the test loop can call the pointer without checking it for null.
void no_change() {}

const WriteBackCase kWriteBackCases[] = {
    {"nothing changed", {}, no_change, {}},
    {"126 minutes", {{18, "99"}, {19, "126"}}, no_change, {{18, "7560"}}},
    {"two minutes added", {{18, "7560"}, {19, "126"}}, [] { door.time_left += 2; }, {{18, "7680"}, {19, "128"}}},
    {"1200 minutes", {{19, "1200"}}, no_change, {{18, "72000"}}},
    {"graphics 7E", {{20, "7E"}}, no_change, {{20, "GR"}}},
    {"graphics ng", {{20, "ng"}}, no_change, {{20, "GR"}}},
    {"graphics empty", {{20, ""}}, no_change, {{20, "GR"}}},
    {"graphics NG", {{20, "NG"}}, no_change, {}},
    {"graphics NG with a blank", {{20, "NG "}}, no_change, {{20, "GR"}}},
    {"COM2: kept", {{1, "COM2:"}}, no_change, {}},
    {"COM0: for a local call", {{1, "COM0:"}, {2, "0"}}, no_change, {}},
    {"COM4 without colon", {{1, "COM4"}}, no_change, {{1, "COM4:"}}},
    {"two-digit port", {{1, "COM12:"}}, no_change, {}},
    {"a port line the door does not know", {{1, "TELNET"}}, no_change, {}},
    {"negative record number", {{26, "-5"}}, no_change, {}},
    {"25-character password", {{14, "ABCDEFGHIJKLMNOPQRSTUVWXY"}}, no_change, {}},
    {"rates above 16 bits", {{2, "115200"}, {5, "115200"}}, no_change, {}},
    {"node above 255", {{4, "300"}}, no_change, {}},
    {"negative time credit", {{42, "-10"}}, no_change, {}},
    {"number lines with leading zeros and blanks", {{16, "  042 extra"}, {41, "007"}}, no_change, {}},
    {"a long location", {{11, std::string(200, 'x')}}, no_change, {}},
    {"a level raised", {}, [] { door.security_level = 100; }, {{15, "100"}}},
    {"the phones normalised",
     {{12, "(905) 555-0101"}, {13, "9055550102"}},
     [] {
       // Both phones go out as the session now holds them, with no trace of the old punctuation.
       door.voice_phone = "905-555-0101";
       // This text has 23 characters and the written line has 20, so the last three nines are
       // lost.
       door.data_phone = "905-555-0102 EXT 999999";
     },
     {{12, "905-555-0101"}, {13, "905-555-0102 EXT 999"}}},
    {"switched to plain text", {}, [] { door.graphics_mode = GraphicsMode::Ascii; }, {{20, "NG"}}},
    {"a field the door does not own changed", {}, [] { door.user_name = "Somebody Else"; }, {}},
};

// Runs each case from a clean session, since fields and the recorded read of the previous case
// would otherwise leak into the next. The whole file is compared, so a line that changes without
// being listed in out fails as well.
TEST_F(DoorSysFile, TheWriteBackRebuildsOwnedLinesAndKeepsTheRest) {
  for (const WriteBackCase& c : kWriteBackCases) {
    SCOPED_TRACE(c.what);
    reset_process_state();
    std::vector<std::string> in = with(c.in);
    write_file("DOOR.SYS", board_text(in));
    door.drop_file_path = at("DOOR.SYS");
    read_door_sys(at("DOOR.SYS"));
    c.change();
    ASSERT_TRUE(write_door_sys());
    // The expected lines start from in, the file as read, and not from kFull.
    EXPECT_EQ(crlf_split(read_file("DOOR.SYS")), with(c.out, in));
    EXPECT_EQ(directory_names(), std::vector<std::string>{"DOOR.SYS"});
  }
}

TEST_F(DoorSysFile, ValuesTooWideForTheirFieldsAreUsedByTheirNearestFit) {
  // Values are held at the end of the field's range and do not wrap: 300 in a byte would become 44
  // and 115200 in 16 bits would become 49664, both believable and wrong. Negative minutes become
  // 0, not a huge unsigned number.
  write_file("DOOR.SYS", board_text(with({{2, "115200"}, {4, "300"}, {5, "230400"}, {19, "-3"}, {42, "-10"}})));
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.baud_rate, 65535);  // a remote call, and fast: hardware flow control
  EXPECT_EQ(door.node_number, 255);
  EXPECT_EQ(door.dte_rate, 65535);
  EXPECT_EQ(door.time_left, 0);
  EXPECT_EQ(door.time_credit, 0);
}

TEST_F(DoorSysFile, EachLineIsReadByItself) {
  // An empty number line is 0 and an empty character line is no character;
  // neither takes the next line's value.
  write_file("DOOR.SYS", board_text(with({{15, ""}, {22, ""}, {3, "   "}})));
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.security_level, 0);
  EXPECT_EQ(door.times_on, 42);
  EXPECT_EQ(door.data_bits, 0);
  EXPECT_EQ(door.node_number, 3);
  EXPECT_EQ(door.expert_flag, '\0');
  EXPECT_EQ(door.conferences, "1,2,3");
  EXPECT_EQ(door.messages_posted, 11);
}

// The password field holds 20 characters, so U to Y are dropped, and the date field holds 10,
// which leaves "03/14/1995" without the weekday.
TEST_F(DoorSysFile, TextLinesAreCutToTheirFields) {
  write_file("DOOR.SYS", board_text(with({{14, "ABCDEFGHIJKLMNOPQRSTUVWXY"}, {17, "03/14/1995 (Tue)"}})));
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.password, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(door.last_call_date, "03/14/1995");
}

// Separates a line that is absent from one that is present but empty. Both read as 0 or empty
// text, yet an absent number line is written as "0" while an empty one stays empty. In each case
// the result has 52 lines.
TEST_F(DoorSysFile, ShortFilesReadAsEmptyAndZeroAndAreWrittenBackWith52Lines) {
  std::vector<std::string> gap(kFull.begin(), kFull.begin() + 31);
  std::vector<std::string> padded = gap;
  // Adds 21 empty lines, which makes 52 and serves as the base for the expected output.
  padded.resize(52);
  struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> written;
  } cases[] = {
      // Lines the file did not have come back as the values they read as.
      {"31 lines", board_text(gap),
       with({{41, "0"}, {42, "0"}, {46, "0"}, {47, "0"}, {48, "0"}, {49, "0"}, {51, "0"}, {52, "0"}}, padded)},
      {"31 lines, the last without its line end", board_text(gap).substr(0, board_text(gap).size() - 2),
       with({{41, "0"}, {42, "0"}, {46, "0"}, {47, "0"}, {48, "0"}, {49, "0"}, {51, "0"}, {52, "0"}}, padded)},
      {"31 lines and an end-of-file mark", board_text(gap) + "\x1A",
       with({{41, "0"}, {42, "0"}, {46, "0"}, {47, "0"}, {48, "0"}, {49, "0"}, {51, "0"}, {52, "0"}}, padded)},
      // Empty lines that are there go back as they are.
      {"31 lines and 21 empty ones", board_text(padded), padded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_process_state();
    write_file("DOOR.SYS", c.bytes);
    door.drop_file_path = at("DOOR.SYS");
    read_door_sys(at("DOOR.SYS"));
    // The last line present must be read even when its line end was cut off, as in the second
    // case.
    EXPECT_EQ(door.download_kbytes_limit, 5000);  // line 31
    // In the third case the end-of-file mark stands where this line would begin and must not be
    // taken as its text.
    EXPECT_EQ(door.birth_date, "");
    EXPECT_EQ(door.sysop_name, "");
    EXPECT_EQ(door.error_correcting_flag, '\0');
    EXPECT_EQ(door.messages_posted, 0);
    ASSERT_TRUE(write_door_sys());
    EXPECT_EQ(crlf_split(read_file("DOOR.SYS")), c.written);
  }
}

TEST_F(DoorSysFile, LinesAfterThe52ndAreDroppedAtWriteBack) {
  std::vector<std::string> longer = kFull;
  longer.insert(longer.end(), {"53", "extra", "; comment"});
  write_file("DOOR.SYS", board_text(longer));
  door.drop_file_path = at("DOOR.SYS");
  read_door_sys(at("DOOR.SYS"));
  ASSERT_TRUE(write_door_sys());
  EXPECT_EQ(read_file("DOOR.SYS"), board_text(kFull));
}

TEST_F(DoorSysFile, AWordOnANumberLineIsARunTimeError) {
  write_file("DOOR.SYS", board_text(with({{21, "N"}})));
  EXPECT_EQ(exit_status_of([&] { read_door_sys(at("DOOR.SYS")); }), 106);
  EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 106"));
}

TEST_F(DoorSysFile, WithoutARecordedReadEveryLineIsBuiltFromTheSession) {
  write_file("DOOR.SYS", board_text(kFull));
  door.drop_file_path = at("DOOR.SYS");
  read_door_sys(at("DOOR.SYS"));
  // Forgets what was recorded from the file, so no original line is left for the write-back to
  // keep.
  door.door_sys_read = {};
  door.user_record_number = -5;
  ASSERT_TRUE(write_door_sys());
  EXPECT_EQ(crlf_split(read_file("DOOR.SYS")), with({{26, "-5"}}));
}

// The test directory is new and empty, so the open fails and the session must keep its starting
// values.
TEST_F(DoorSysFile, AFileThatCannotBeOpenedChangesNothing) {
  read_door_sys(at("DOOR.SYS"));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::None);
  EXPECT_EQ(door.baud_rate, 0);
}

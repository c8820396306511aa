// Tests of the EXITINFO.BBS record: its reading, the DORINFO beside it, and the
// write-back.

#include <random>

#include "dropfile_fixture.h"

namespace {
// Checks the fixed-size binary record by offset: reading it, merging it with the DORINFO beside
// it, and writing it back. The helpers below encode and decode fields independently of the code
// under test, and sample_record fills the rest with noise so that a disturbed byte shows. A
// write-back depends on an earlier read and on door.drop_file_path, and it works on the file's
// contents at that moment. Fields the door holds replace those in the file, and the other bytes
// must survive.
constexpr std::size_t kSize = 2363;

// The record's text fields: offset and capacity.
const std::pair<std::size_t, std::size_t> kTextFields[] = {
    {241, 35}, {277, 25}, {507, 35}, {543, 80}, {628, 15}, {644, 15},
    {660, 5},  {666, 8},  {1137, 8}, {1146, 8}, {1278, 5}, {1284, 8},
};

// A text field is a length byte followed by the characters. Bytes past the new length keep their
// old contents, and the capacity is not checked, so the caller must pass text that fits.
void put_text(std::string& r, std::size_t at, std::string_view s) {
  r[at] = static_cast<char>(s.size());
  r.replace(at + 1, s.size(), s);
}
// Low byte first: 999 is 0x03E7 and is stored as E7 03.
void put_u16(std::string& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<char>(v & 0xFF);
  r[at + 1] = static_cast<char>(v >> 8);
}
// Four bytes, lowest first, so 42 is stored as 2A 00 00 00.
void put_u32(std::string& r, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (8 * i));
}
// Each char goes through uint8_t first. Where char is signed, a byte such as 0xFE would otherwise
// widen to a negative number and fill the upper bits with ones.
std::uint16_t u16_at(const std::string& r, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(r[at]) | static_cast<std::uint8_t>(r[at + 1]) << 8);
}
std::uint32_t u32_at(const std::string& r, std::size_t at) {
  return u16_at(r, at) | static_cast<std::uint32_t>(u16_at(r, at + 2)) << 16;
}
std::string text_at(const std::string& r, std::size_t at) {
  return r.substr(at + 1, static_cast<std::uint8_t>(r[at]));
}

/// A record of noise with sound text lengths, bit 3 of the attributes set,
/// and known values in the fields the tests look at.
std::string sample_record(unsigned seed = 7) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 noise(seed);
  std::string r(kSize, '\0');
  for (char& c : r) c = static_cast<char>(noise());
  // The remainder by capacity + 1 brings a random length into 0 to capacity; a 35-character field
  // gets 0 to 35.
  for (auto [at, capacity] : kTextFields) r[at] = static_cast<char>(static_cast<std::uint8_t>(r[at]) % (capacity + 1));
  put_text(r, 241, "JANE CALLER");
  put_text(r, 277, "HAMILTON");
  put_text(r, 628, "905-555-0102");
  put_text(r, 644, "905-555-0101");
  // Bit 3 means Ansi and overrides the graphics line of the DORINFO.
  r[675] = static_cast<char>(r[675] | 0x08);
  put_u16(r, 691, 20);
  put_u32(r, 697, 42);
  put_u16(r, 723, 24);
  put_u16(r, 1293, 60);
  put_u16(r, 1318, 15);
  // This field is read as signed, so 0xFFFE becomes -2; the next one is unsigned, so 0xFFFF stays
  // 65535.
  put_u16(r, 1299, 0xFFFE);
  put_u16(r, 1305, 0xFFFF);
  return r;
}

// Name, location, level, time and graphics differ from those in the sample record, so each check
// shows which of the two files a value came from.
const std::vector<std::string> kDorinfo = board_dorinfo_lines({.com_port = 1,
                                                                .baud_rate = 14400,
                                                                .user_name = "JOHN SMITH",
                                                                .time_left = 30,
                                                                .ansi = false,
                                                                .location = "TORONTO",
                                                                .security_level = 10,
                                                                .sysop_name = "SAM SYSOP",
                                                                .bbs_name = "NIGHT OWL BBS"});
}  // namespace

using ExitInfoRecord = DropFileTest;

TEST_F(ExitInfoRecord, ReadsTheRecordAndTheLineFromTheDorinfoBesideIt) {
  write_file("EXITINFO.BBS", sample_record());
  write_file("DORINFO1.DEF", board_text(kDorinfo));
  read_exitinfo(at("EXITINFO.BBS"));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::ExitInfo);
  EXPECT_EQ(door.sysop_name, "SAM SYSOP");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_EQ(door.baud_rate, 14400);
  // The record's values replace those of the DORINFO file.
  EXPECT_EQ(door.user_name, "JANE CALLER");
  EXPECT_EQ(door.location, "HAMILTON");
  EXPECT_EQ(door.security_level, 20);
  EXPECT_EQ(door.time_limit, 60);
  // The limit of 60 at offset 1293 less the 15 at offset 1318.
  EXPECT_EQ(door.time_left, 45);
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);  // bit 3 wins over graphics 0
  EXPECT_EQ(door.data_phone, "905-555-0102");
  EXPECT_EQ(door.voice_phone, "905-555-0101");
  EXPECT_EQ(door.times_on, 42);
  EXPECT_EQ(door.screen_length, 24);
  EXPECT_EQ(door.user_record_number, -2);
  EXPECT_EQ(door.download_kbytes_limit, 65535);
}

// With noise in the record, this catches any field that does not survive decoding and encoding, as
// well as bytes lost between the fields.
TEST_F(ExitInfoRecord, AnUnchangedWriteBackKeepsEveryByte) {
  std::string record = sample_record();
  write_file("EXITINFO.BBS", record);
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  ASSERT_TRUE(write_exitinfo());
  EXPECT_EQ(read_file("EXITINFO.BBS"), record);
  EXPECT_EQ(door.exit_code, 0);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"EXITINFO.BBS"});
}

TEST_F(ExitInfoRecord, OwnedFieldsAreWrittenAsTheirEncodingsSay) {
  std::string record = sample_record();
  write_file("EXITINFO.BBS", record);
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  // Texts longer than their fields are cut to the capacity: 40 to 35 here, 30 to 25 for the
  // location and 20 to 15 for the data phone.
  door.user_name = std::string(40, 'N');
  door.location = std::string(30, 'L');
  door.data_phone = "905-555-0102-0000-11";
  door.voice_phone = "905-555-0101";
  door.user_comment = std::string(80, 'c');
  door.graphics_mode = GraphicsMode::Ascii;
  door.security_level = 0xABCD;
  door.times_on = 43;
  door.screen_length = 25;
  door.uploads = -1;
  door.user_record_number = -3;
  // The session field is wider than the 16 bits in the record, which keep the low part: 70000
  // becomes 4464.
  door.download_kbytes_limit = 70000;
  door.time_left = 62;  // the sysop gave two minutes over the limit of 60
  ASSERT_TRUE(write_exitinfo());

  std::string out = read_file("EXITINFO.BBS");
  ASSERT_EQ(out.size(), kSize);
  EXPECT_EQ(text_at(out, 241), std::string(35, 'N'));
  EXPECT_EQ(text_at(out, 277), std::string(25, 'L'));
  EXPECT_EQ(text_at(out, 628), "905-555-0102-00");
  EXPECT_EQ(text_at(out, 543), std::string(80, 'c'));
  // Plain text clears bit 3 and leaves the other seven bits as they were.
  EXPECT_EQ(static_cast<std::uint8_t>(out[675]), static_cast<std::uint8_t>(record[675]) & ~0x08);
  EXPECT_EQ(u16_at(out, 691), 0xABCD);
  EXPECT_EQ(u32_at(out, 697), 43u);
  EXPECT_EQ(u16_at(out, 723), 25);
  // A count of -1 is written as 32 bits, all ones.
  EXPECT_EQ(u32_at(out, 701), 0xFFFFFFFFu);
  EXPECT_EQ(u16_at(out, 1299), 0xFFFD);
  EXPECT_EQ(u16_at(out, 1305), 70000 & 0xFFFF);
  EXPECT_EQ(u16_at(out, 1293), 60);
  // The time left is not stored itself. The limit stays 60 and this field takes 60 - 62 = -2,
  // which is 0xFFFE in 16 bits.
  EXPECT_EQ(u16_at(out, 1318), 0xFFFE);
  // A text field's bytes past its new length keep what the file held.
  EXPECT_EQ(out.substr(644 + 1 + 12, 3), record.substr(644 + 1 + 12, 3));
  // Nothing outside the fields moved.
  for (std::size_t at : {0u, 240u, 624u, 676u, 681u, 725u, 1136u, 1200u, 1320u, 2362u})
    EXPECT_EQ(out[at], record[at]) << "offset " << at;
}

TEST_F(ExitInfoRecord, TheWriteBackWorksOnTheRecordAsTheFileHoldsItThen) {
  write_file("EXITINFO.BBS", sample_record());
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  std::array<std::uint8_t, 4> flags = door.user_flags;

  // Another node changes the record meanwhile: bytes the door does not own,
  // attribute bits other than bit 3, the flags, and the level.
  std::string changed = read_file("EXITINFO.BBS");
  changed[100] = 'X';
  changed[2000] = 'Y';
  // 0xF7 has every bit set except bit 3, so the result shows whether the door changes that bit
  // alone.
  changed[675] = static_cast<char>(0xF7);
  // Adding 1 makes the file's flag differ from the one the door read; the door's value must win.
  changed[677] = static_cast<char>(flags[0] + 1);
  put_u16(changed, 691, 999);
  write_file("EXITINFO.BBS", changed);

  door.security_level = 30;
  ASSERT_TRUE(write_exitinfo());
  std::string out = read_file("EXITINFO.BBS");
  EXPECT_EQ(out[100], 'X');
  EXPECT_EQ(out[2000], 'Y');
  EXPECT_EQ(static_cast<std::uint8_t>(out[675]), 0xFF);  // Ansi sets bit 3, the rest as the file had them
  EXPECT_EQ(static_cast<std::uint8_t>(out[677]), flags[0]);
  EXPECT_EQ(u16_at(out, 691), 30);
}

// The session keeps just the low part of these counts, so writing them back blindly would turn
// 0x12345 into 0x2345. While the door has not changed them, the file's full value has to stay.
TEST_F(ExitInfoRecord, WideCountsTheDoorLeftAloneStayWhole) {
  std::string record = sample_record();
  put_u32(record, 697, 0x00012345);  // times on above 65535
  put_u16(record, 723, 0x0150);      // screen length above 255
  write_file("EXITINFO.BBS", record);
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  EXPECT_EQ(door.times_on, 0x2345);
  EXPECT_EQ(door.screen_length, 0x50);
  ASSERT_TRUE(write_exitinfo());
  EXPECT_EQ(read_file("EXITINFO.BBS"), record);

  // Once changed, the new value replaces the full width: the upper half of the 32-bit count must
  // become 0, not stay at 1.
  door.times_on = 7;
  door.screen_length = 24;
  ASSERT_TRUE(write_exitinfo());
  std::string out = read_file("EXITINFO.BBS");
  EXPECT_EQ(u32_at(out, 697), 7u);
  EXPECT_EQ(u16_at(out, 723), 24);
}

TEST_F(ExitInfoRecord, AnOversizedLengthByteReadsAsTheWholeField) {
  std::string record = sample_record();
  // The field holds 35 characters, so a length of 200 is taken as 35 and the reader does not run
  // on into the next field.
  record[241] = static_cast<char>(200);
  write_file("EXITINFO.BBS", record);
  read_exitinfo(at("EXITINFO.BBS"));
  EXPECT_EQ(door.user_name, record.substr(242, 35));
}

TEST_F(ExitInfoRecord, ALongerFileIsReadInItsRecordAndWrittenBackAsOne) {
  std::string record = sample_record();
  // The 500 bytes after the record are ignored when reading and are gone after the write-back.
  write_file("EXITINFO.BBS", record + std::string(500, '\x55'));
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  EXPECT_EQ(door.user_name, "JANE CALLER");
  ASSERT_TRUE(write_exitinfo());
  EXPECT_EQ(read_file("EXITINFO.BBS"), record);
}

// A file shorter than the 2363 bytes ends the door with run-time error 100, when reading and when
// writing back alike.
TEST_F(ExitInfoRecord, AShorterFileIsReadPastItsEnd) {
  write_file("EXITINFO.BBS", sample_record().substr(0, 2000));
  EXPECT_EQ(exit_status_of([&] { read_exitinfo(at("EXITINFO.BBS")); }), 100);
  EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 100"));

  // The same when the file has shrunk by the time of the write-back.
  reset_process_state();
  write_file("EXITINFO.BBS", sample_record());
  door.drop_file_path = at("EXITINFO.BBS");
  read_exitinfo(at("EXITINFO.BBS"));
  // The write-back reads the record again before it writes, so it meets the short file, stops
  // there and leaves its five bytes as they are.
  write_file("EXITINFO.BBS", "short");
  EXPECT_EQ(exit_status_of([&] { write_exitinfo(); }), 100);
  EXPECT_EQ(read_file("EXITINFO.BBS"), "short");
}

TEST_F(ExitInfoRecord, TheGraphicsModeComesFromTheDorinfoUnlessBit3IsSet) {
  // Bit 3 is cleared so that the record itself does not decide the mode.
  std::string plain = sample_record();
  plain[675] = static_cast<char>(plain[675] & ~0x08);
  struct {
    const char* what;
    const char* dorinfo_name;  ///< nullptr: none beside the record
    std::string dorinfo_graphics;
    GraphicsMode mode;
    bool bit3_after;
    std::uint16_t rate;
  } cases[] = {
      {"graphics 0 beside it", "DORINFO1.DEF", "0", GraphicsMode::Ascii, false, 14400},
      {"graphics 1 beside it", "DORINFO1.DEF", "1", GraphicsMode::Ansi, true, 14400},
      {"the DORINFO in lower case", "dorinfo1.def", "0", GraphicsMode::Ascii, false, 14400},
      {"the DORINFO in mixed case", "DorInfo1.Def", "0", GraphicsMode::Ascii, false, 14400},
      {"no DORINFO: a local Ansi session", nullptr, "", GraphicsMode::Ansi, true, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_process_state();
    // A directory for each case keeps one case's DORINFO from being found by the next, which
    // matters most for the case without one.
    std::string board = "node" + std::to_string(++n) + "/";
    write_file(board + "exitinfo.bbs", plain);
    if (c.dorinfo_name) {
      std::vector<std::string> lines = kDorinfo;
      lines[9] = c.dorinfo_graphics;
      write_file(board + c.dorinfo_name, board_text(lines));
    }
    door.drop_file_path = at(board + "exitinfo.bbs");
    read_exitinfo(at(board + "exitinfo.bbs"));
    EXPECT_EQ(door.graphics_mode, c.mode);
    EXPECT_EQ(door.baud_rate, c.rate);
    EXPECT_EQ(door.user_name, "JANE CALLER");
    ASSERT_TRUE(write_exitinfo());
    // The write-back sets the bit from the session's mode, so a record that came without it gains
    // it when the DORINFO, or its absence, led to Ansi.
    EXPECT_EQ((read_file(board + "exitinfo.bbs")[675] & 0x08) != 0, c.bit3_after);
  }
}

TEST_F(ExitInfoRecord, AFileThatCannotBeOpenedChangesNothing) {
  // The DORINFO is there and could be read, so a rate still at 0 shows that it is not taken when
  // the record itself cannot be opened.
  write_file("DORINFO1.DEF", board_text(kDorinfo));
  read_exitinfo(at("EXITINFO.BBS"));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::None);
  EXPECT_EQ(door.baud_rate, 0);
  door.drop_file_path = at("EXITINFO.BBS");
  // Here a failed write-back returns false and leaves the exit code at 0; it does not end the
  // process.
  EXPECT_FALSE(write_exitinfo());
  EXPECT_EQ(door.exit_code, 0);
}

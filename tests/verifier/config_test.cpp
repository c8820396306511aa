// The configuration file: one table of files and what the record holds (or
// how the program ends), the missing and the locked file, and random bytes.
#include <random>

#include "door_test.h"
#include "machine/virtual/virtual_files.h"
#include "temp_dir.h"
#include "verifier/config.h"

namespace {

// Writes configuration files into a temporary directory, has load_configuration read them and
// compares the global callback_config, or the exit status and screen when the program ends
// instead. The first three lines of a file are ignored, lines four and five are the levels, and
// lines six to eight are texts. Because the result is global, cases in a loop reset the process
// state first.
class ConfigTest : public DoorTest {
 protected:
  TempDir dir;
};

// The members stand in the order of lines four to eight of the file, which the brace lists below
// rely on.
struct Expected {
  std::uint16_t validated_level, callback_level;
  std::string local_area_code, dial_prefix, modem_init;
};

std::string lines_with(std::string_view end, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + std::string(end);
  return bytes;
}

const std::vector<std::string> kUsual = {"ZEMBO call-back", "Sysop", "unused", "20", "10",
                                         "416", "9,", "ATZ"};
const Expected kUsualRecord = {20, 10, "416", "9,", "ATZ"};

}  // namespace

TEST_F(ConfigTest, FilesAndTheRecordTheyGive) {
  struct Case {
    const char* name;
    std::string bytes;
    Expected record;
  };
  std::string wide(300, 'w');
  std::string cr_only = lines_with("\r", kUsual);
  // Takes off the last CR, so that the eighth line ends with the file.
  cr_only.pop_back();
  // A number is read up to the first blank, and empty lines before it are skipped, so an empty
  // line four makes 10 the validated level and 416 the call-back level. Levels keep their low 16
  // bits: 70000 - 65536 = 4464, and -1 becomes 65535. Ctrl-Z ends the file wherever it stands,
  // which leaves later fields zero or empty.
  const Case cases[] = {
      {"CR LF", lines_with("\r\n", kUsual), kUsualRecord},
      {"LF only", lines_with("\n", kUsual), kUsualRecord},
      {"CR only, no end on the last line", cr_only, kUsualRecord},
      {"mixed line ends", "a\nb\r\nc\r20\n10\r\n416\n9,\rATZ\n", kUsualRecord},
      {"20 then a word", "a\r\nb\r\nc\r\n20 twenty\r\n10 ten\r\n416\r\n9,\r\nATZ\r\n", kUsualRecord},
      {"empty line 4 moves every later field up",
       "a\r\nb\r\nc\r\n\r\n10\r\n416\r\n9,\r\nATZ\r\n", {10, 416, "9,", "ATZ", ""}},
      {"low 16 bits", "a\r\nb\r\nc\r\n70000\r\n-1\r\n416\r\n\r\nATZ\r\n", {4464, 65535, "416", "", "ATZ"}},
      {"hexadecimal and signs", "a\r\nb\r\nc\r\n$1F\r\n+5\r\n416\r\n\r\n\r\n", {31, 5, "416", "", ""}},
      {"blanks in texts kept", "a\r\nb\r\nc\r\n20\r\n10\r\n 416\r\n9, \r\n ATZ  \r\n", {20, 10, " 416", "9, ", " ATZ  "}},
      {"fewer than eight lines", "a\r\nb\r\nc\r\n20\r\n", {20, 0, "", "", ""}},
      {"empty file", "", {0, 0, "", "", ""}},
      {"300-character line", "a\r\nb\r\nc\r\n20\r\n10\r\n" + wide + "\r\n9,\r\nATZ\r\n",
       {20, 10, wide.substr(0, 255), "9,", "ATZ"}},
      {"300-character ignored line", wide + "\r\nb\r\nc\r\n20\r\n10\r\n416\r\n9,\r\nATZ\r\n", kUsualRecord},
      {"Ctrl-Z in the middle", "a\r\nb\r\nc\r\n20\r\n10\r\n41\x1A" "6\r\n9,\r\nATZ\r\n", {20, 10, "41", "", ""}},
      {"Ctrl-Z before a level", "a\r\nb\r\nc\r\n\x1A" "20\r\n", {0, 0, "", "", ""}},
      {"lines after the eighth unread", lines_with("\r\n", kUsual) + "junk\r\n20x\r\n", kUsualRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_process_state();
    load_configuration(dir.write("ZEMBO.CFG", c.bytes));
    EXPECT_EQ(callback_config.validated_level, c.record.validated_level);
    EXPECT_EQ(callback_config.callback_level, c.record.callback_level);
    EXPECT_EQ(callback_config.local_area_code, c.record.local_area_code);
    EXPECT_EQ(callback_config.dial_prefix, c.record.dial_prefix);
    EXPECT_EQ(callback_config.modem_init, c.record.modem_init);
  }
}

TEST_F(ConfigTest, LevelThatIsNotANumberEndsWithRuntimeError106) {
  // The bad text stands on line five, behind a good level. "$" and "-" have no digits, "20x" and
  // "4.5" go on with a character that does not belong to a whole number, and 99999999999 is beyond
  // 32 bits, where 70000 was merely cut.
  for (const char* level : {"20x", "$", "-", "99999999999", "4.5"}) {
    SCOPED_TRACE(level);
    reset_process_state();
    std::string path = dir.write("ZEMBO.CFG", "a\r\nb\r\nc\r\n20\r\n" + std::string(level) + "\r\n416\r\n");
    EXPECT_EQ(exit_status_of([&] { load_configuration(path); }), 106);
    EXPECT_EQ(screen_row(1), "Runtime error 106 at " + path + ".");
  }
}

TEST_F(ConfigTest, MissingFileSaysSoAndClosesTheDoor) {
  EXPECT_EQ(exit_status_of([&] { load_configuration(dir.file("NONE.CFG")); }), 0);
  EXPECT_THAT(console_transcript(), HasSubstr("Cannot load configuration...."));
  // A missing directory is treated like a missing file, with status 0.
  EXPECT_EQ(exit_status_of([&] { load_configuration(dir.file("NODIR/ZEMBO.CFG")); }), 0);
}

TEST_F(ConfigTest, FileHeldElsewhereIsARuntimeErrorWithoutRetry) {
  std::string path = dir.write("ZEMBO.CFG", lines_with("\r\n", kUsual));
  vfiles_deny_until(path, kNever);
  EXPECT_EQ(exit_status_of([&] { load_configuration(path); }), 5);
  EXPECT_EQ(screen_row(1), "Runtime error 5 at " + path + ".");
  EXPECT_EQ(vfiles_open_attempts(path), 1u);  // the existence test opens nothing
  // The virtual clock has not moved, so the door did not wait for the file to come free.
  EXPECT_EQ(vclock_now(), 0u);
}

TEST_F(ConfigTest, RandomBytesGiveARecordOrError106) {
  // The fixed seed gives the same 300 files in each run, so a failure can be repeated from its run
  // number.
  std::mt19937 random(20240611);
  // Bytes that matter to the reader come often, the rest at random.
  const std::string common = "0123456789$+-\r\n\x1A \t";
  int filled = 0, refused = 0;
  for (int run = 0; run < 300; ++run) {
    reset_process_state();
    std::string bytes(random() % 600, '\0');
    for (char& b : bytes)
      b = random() % 3 ? common[random() % common.size()] : static_cast<char>(random() % 256);
    std::string path = dir.write("ZEMBO.CFG", bytes);
    int status = exit_status_of([&] { load_configuration(path); });
    // A status of -1 means that load_configuration returned without ending the program.
    if (status == -1) ++filled;
    else if (status == 106) ++refused;
    else ADD_FAILURE() << "status " << status << " for run " << run;
  }
  // Both ways out came up, so the inputs reached the number rules.
  EXPECT_GT(filled, 0);
  EXPECT_GT(refused, 0);
}

// Reading and writing the door's text files: line ends, the end of the
// data, cut lines, and the number token.
#include <vector>

#include "door_test.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/files/text_file.h"
#include "temp_dir.h"

namespace {

// The tests and both helpers share the one file f: open_with leaves it open, and all_lines reads
// on from wherever f stands.
class TextFileTest : public DoorTest {
 protected:
  TempDir dir;

  /// Opens a file of these bytes for reading.
  void open_with(std::string_view bytes) {
    ASSERT_TRUE(open_shared_text(f, dir.write("TEXT", bytes), 'R'));
  }
  /// Every line up to the end of the data.
  std::vector<std::string> all_lines(std::size_t max_length = 255) {
    std::vector<std::string> lines;
    // The end is tested before each read, so a final line end gives no extra empty line. The guard
    // stops after 1000 lines, so a reader that never reaches the end fails the comparison instead
    // of hanging the test.
    for (int guard = 0; guard < 1000 && !text_at_end(f); ++guard) lines.push_back(text_read_line(f, max_length));
    return lines;
  }

  TextFile f;
};

using Lines = std::vector<std::string>;

}  // namespace

// A CR takes an LF directly after it into the same line end; otherwise each CR or LF ends a line
// by itself. So CR LF, LF, CR, CR LF, x gives four empty lines and "x". A Ctrl-Z after a CR ends
// the data, and the LF behind it is never reached.
TEST_F(TextFileTest, LinesEndAtCrCrLfOrLoneLfAndTheDataAtCtrlZ) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"mixed", "one\rtwo\nthree\r\nfour", {"one", "two", "three", "four"}},
      {"empty lines", "\r\n\n\r\r\nx", {"", "", "", "", "x"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"Ctrl-Z in a line", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z after a CR", "one\r\x1A\ntwo", {"one"}},
      {"blanks and control bytes kept", " a\tb \r\n", {" a\tb "}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_with(c.bytes);
    EXPECT_EQ(all_lines(), c.lines);
    EXPECT_EQ(text_read_line(f, 255), "");  // past the end: empty, no failure
    close_shared_text(f);
  }
}

TEST_F(TextFileTest, LongLineIsCutAndTheRestSkipped) {
  std::string long_line(300, 'x');
  // The 255th character, the last to be kept, is 'y', and the 256th, the first to be dropped, is
  // 'z', so a cut one place off either way shows.
  long_line[254] = 'y';
  long_line[255] = 'z';
  open_with(long_line + "\r\nnext\r\n");
  EXPECT_EQ(all_lines(), (Lines{long_line.substr(0, 255), "next"}));
  open_with("abcdef\nghi");
  EXPECT_EQ(all_lines(3), (Lines{"abc", "ghi"}));
}

// A token is decimal with an optional sign, or hexadecimal after '$' with no sign, and must fit a
// signed 32-bit number. "$80000000" is therefore refused and does not wrap to a negative value.
TEST_F(TextFileTest, NumberTokens) {
  struct Good {
    const char* token;
    std::int32_t value;
  };
  const Good good[] = {
      {"20", 20}, {"+7", 7}, {"-1", -1}, {"0007", 7}, {"$1F", 31}, {"$1f", 31}, {"$0", 0},
      {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"$7FFFFFFF", INT32_MAX},
      {"70000", 70000}, {"00000000000000000000000000000042", 42},
  };
  for (const Good& g : good) {
    std::int32_t value = -99;
    EXPECT_TRUE(parse_number_token(g.token, &value)) << g.token;
    EXPECT_EQ(value, g.value) << g.token;
  }
  const char* bad[] = {"", "20x", "x20", "+", "-", "$", "$G", "--1", "+$1F", "$-1", "1.5",
                       "2147483648", "-2147483649", "$80000000", "$FFFFFFFFF", "1e3", "0x1F"};
  for (const char* token : bad) {
    std::int32_t value = -99;
    EXPECT_FALSE(parse_number_token(token, &value)) << token;
  }
}

TEST_F(TextFileTest, ReadingANumberSkipsBlanksAndLineEnds) {
  open_with("\r\n\n \t 42 rest\r\n-7\r\n");
  EXPECT_EQ(text_read_number(f), 42);
  // The number ended at the blank, so " rest" is still unread; without this call the next read
  // would meet "rest" and end the program.
  text_next_line(f);
  EXPECT_EQ(text_read_number(f), -7);
  text_next_line(f);
  EXPECT_EQ(text_read_number(f), 0);  // the end of the data
  EXPECT_TRUE(text_at_end(f));

  // A run is 32 bytes at most; what follows stays on the line.
  open_with(std::string(31, '0') + "1" + "99\r\n5");
  EXPECT_EQ(text_read_number(f), 1);
  EXPECT_EQ(text_read_line(f, 255), "99");

  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the '5'
  // would become part of the escape.
  open_with("  \x1A" "5\r\n");
  EXPECT_EQ(text_read_number(f), 0);
  open_with("12\x1A" "34");
  EXPECT_EQ(text_read_number(f), 12);
  EXPECT_TRUE(text_at_end(f));
}

// The whole run up to the blank or line end has to be a number; the leading "20" is not taken by
// itself.
TEST_F(TextFileTest, ARunThatIsNotANumberEndsTheProgramWith106) {
  open_with("20x\r\n");
  EXPECT_EQ(exit_status_of([&] { text_read_number(f); }), 106);
  EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 106 at "));
}

TEST_F(TextFileTest, WritesEndLinesWithCrLfAndWrongDirectionsAreChecked) {
  ASSERT_TRUE(open_shared_text(f, dir.file("OUT"), 'W'));
  text_write_line(f, "one");
  text_write(f, "two");
  text_write_line(f, "");
  // Reading a file opened for writing ends the program with 104. The file stays open and usable,
  // so the close below still succeeds and both lines are in it.
  EXPECT_EQ(exit_status_of([&] { text_read_line(f, 255); }), 104);
  EXPECT_TRUE(close_shared_text(f));
  EXPECT_FALSE(close_shared_text(f));
  EXPECT_EQ(dir.read("OUT"), "one\r\ntwo\r\n");
  open_with("x");
  EXPECT_EQ(exit_status_of([&] { text_write(f, "y"); }), 105);
}

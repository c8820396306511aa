// The terminal console and the raw keyboard on a real pseudo-terminal: a
// small program on the Linux machine draws a door's screen, the test reads
// it back through a terminal emulator (Debian's python3-pyte), types keys,
// and checks the terminal is handed back as it was found.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "pty_program.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

bool have_pyte() {
  std::string command = std::string(kPython) + " -c 'import pyte' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// What pyte shows for a byte stream: rows, cursor, modes, current attributes
// and the attributes of the cells asked for.
struct Screen {
  std::map<int, std::string> rows;
  int cursor_x = 0, cursor_y = 0;
  bool autowrap = false, cursor_shown = false;
  std::string current;                    ///< "fg bg bold" text would get now
  std::map<std::string, std::string> cells;  ///< "row,column" to "fg bg bold"
};

Screen emulate(const std::string& bytes, const std::vector<std::string>& cells = {}) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("zembo-screen-" + std::to_string(getpid()) + ".bin");
  { std::ofstream(file, std::ios::binary) << bytes; }
  std::string command = std::string(kPython) + " '" ZEMBO_SOURCE_DIR "/tests/machine/pyte_screen.py' '" +
                        file.string() + "'";
  for (const std::string& c : cells) command += " " + c;
  Screen s;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return s;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::istringstream in(text);
    std::string tag;
    in >> tag;
    if (tag[0] == 'R') {
      s.rows[std::stoi(tag.substr(1))] = text.size() > tag.size() ? text.substr(tag.size() + 1) : "";
    } else if (tag == "C") {
      in >> s.cursor_x >> s.cursor_y;
    } else if (tag == "M") {
      int wrap = 0, shown = 0;
      in >> wrap >> shown;
      s.autowrap = wrap;
      s.cursor_shown = shown;
    } else if (tag == "G") {
      std::getline(in >> std::ws, s.current);
    } else if (tag == "A") {
      std::string row, column, rest;
      in >> row >> column;
      std::getline(in >> std::ws, rest);
      s.cells[row + "," + column] = rest;
    }
  }
  pclose(pipe);
  std::filesystem::remove(file);
  return s;
}

class ConsoleTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_pyte()) GTEST_SKIP() << "python3-pyte is not installed";
    notes = (std::filesystem::temp_directory_path() /
             ("zembo-console-notes-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::filesystem::remove(notes);
  }
  void TearDown() override { std::filesystem::remove(notes); }

  void run(const char* mode, int rows = 25, int columns = 80) {
    program.emplace();
    ASSERT_TRUE(program->start({ZEMBO_CONSOLE_DRIVER, mode, notes}, rows, columns));
  }

  /// Waits (bounded) until the program has noted count lines.
  bool wait_notes(std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (file_lines(notes).size() >= count) return true;
      program->pump(20);
    }
    return false;
  }

  /// Waits (bounded) until the emulated screen's row shows text.
  Screen wait_row(int row, const std::string& text, const std::vector<std::string>& cells = {}) {
    Screen s;
    for (int i = 0; i < 100; ++i) {
      program->pump(50);
      s = emulate(program->output, cells);
      if (s.rows[row] == text) break;
    }
    return s;
  }

  void expect_terminal_given_back(const Screen& s) {
    EXPECT_TRUE(same_termios(program->now(), program->before)) << "terminal settings not restored";
    EXPECT_TRUE(s.autowrap);
    EXPECT_TRUE(s.cursor_shown);
    EXPECT_EQ(s.current, "default default 0");
  }

  std::optional<PtyProgram> program;
  std::string notes;
};

const std::string kStatusLine =
    " 1│Test User      │Local│       ZEMBO 2.04             │          │  59 │DS│ 99k";

}  // namespace

TEST_F(ConsoleTerminalTest, ShowsTheDoorScreenAsAPcWould) {
  run("screen");
  ASSERT_TRUE(wait_notes(1));
  Screen s = wait_row(25, kStatusLine, {"1,1", "4,1", "5,1", "6,11", "25,1", "25,80"});
  EXPECT_EQ(s.rows[1], "GATEFORGE 3.00ß, Door Creation Software");
  EXPECT_EQ(s.rows[3], "");
  EXPECT_EQ(s.rows[4], "Menu");
  EXPECT_EQ(s.rows[5], "Blink");
  EXPECT_EQ(s.rows[6], "Password: ■■■");
  for (int row = 7; row <= 24; ++row) EXPECT_EQ(s.rows[row], "") << "row " << row;
  // The status line after its redraw (60 became 59), in black on light grey.
  EXPECT_EQ(s.rows[25], kStatusLine);
  EXPECT_EQ(s.cells["25,1"], "black white 0");
  EXPECT_EQ(s.cells["25,80"], "black white 0");
  // Light grey text, yellow on blue, light red (pyte calls ANSI yellow brown
  // and shows the bright colours as bold).
  EXPECT_EQ(s.cells["1,1"], "white black 0");
  EXPECT_EQ(s.cells["4,1"], "brown blue 1");
  EXPECT_EQ(s.cells["5,1"], "red black 1");
  EXPECT_EQ(s.cells["6,11"], "white black 0");
  // The cursor stands after the password field, where the door left it.
  EXPECT_EQ(s.cursor_x, 14);
  EXPECT_EQ(s.cursor_y, 6);

  program->type("q");
  int status = program->wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Screen after = emulate(program->output);
  expect_terminal_given_back(after);
  // The door's last screen stays; what follows starts on a fresh line below it.
  EXPECT_EQ(after.rows[6], "Password: ■■■");
  EXPECT_EQ(after.cursor_x, 1);
  EXPECT_EQ(after.cursor_y, 7);
}

TEST_F(ConsoleTerminalTest, GivesTheTerminalBackOnEveryWayOut) {
  struct Case {
    const char* what;
    const char* mode;
    int signal;       ///< sent once the screen is drawn; 0 for none
    int exit_status;  ///< -1 when the program dies of the signal
  };
  const Case cases[] = {
      {"run-time error", "fail", 0, 101},
      {"SIGTERM", "wait", SIGTERM, -1},
      {"SIGINT", "wait", SIGINT, -1},
      {"SIGHUP", "wait", SIGHUP, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(notes);
    program.reset();
    run(c.mode);
    ASSERT_TRUE(wait_notes(1));
    wait_row(25, kStatusLine);
    if (c.signal) kill(program->pid, c.signal);
    int status = program->wait_exit();
    if (c.exit_status >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    Screen s = emulate(program->output);
    expect_terminal_given_back(s);
    if (c.exit_status == 101) {
      EXPECT_EQ(s.rows[6], "Password: ■■■Runtime error 101 at console test.");
    }
  }
}

TEST_F(ConsoleTerminalTest, SaysOnceThatASmallTerminalIsNotDrawnOn) {
  run("screen", 24, 80);
  ASSERT_TRUE(wait_notes(1));
  program->type("q");
  int status = program->wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string message = "The local screen needs a terminal of at least 80 x 25; it is not shown.";
  std::size_t at = program->output.find(message);
  ASSERT_NE(at, std::string::npos) << program->output;
  EXPECT_EQ(program->output.find(message, at + 1), std::string::npos);
  // Nothing of the door's screen, and no clearing of the sysop's.
  EXPECT_EQ(program->output.find("GATEFORGE"), std::string::npos);
  EXPECT_EQ(program->output.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(same_termios(program->now(), program->before));
}

TEST_F(ConsoleTerminalTest, KeysArriveAsTheSysopKeys) {
  run("keys");
  ASSERT_TRUE(wait_notes(1));
  struct Key {
    const char* what;
    std::string bytes;
    const char* read;  ///< what the door's reads give, as the program notes it
  };
  const Key keys[] = {
      {"up", "\x1b[A", "0,72"},
      {"up, application mode", "\x1bOA", "0,72"},
      {"down", "\x1b[B", "0,80"},
      {"down, application mode", "\x1bOB", "0,80"},
      {"Alt-H", "\x1bh", "0,35"},
      {"Alt-C", "\x1b" "C", "0,46"},
      {"lone ESC", "\x1b", "27"},
      {"F5", "\x1b[15~", "0,63"},
      {"Enter", "\r", "13"},
      {"Backspace", "\x7f", "8"},
      {"a letter", "y", "121"},
      {"ü", "\xC3\xBC", "129"},
  };
  std::size_t expected = 1;
  for (const Key& k : keys) {
    program->type(k.bytes);
    ++expected;
    ASSERT_TRUE(wait_notes(expected)) << k.what;
    EXPECT_EQ(file_lines(notes).back(), k.read) << k.what;
  }
  program->type("q");
  int status = program->wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> lines = file_lines(notes);
  EXPECT_EQ(lines.back(), "113");
  // Peeking twice before each read saw the same key both times.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "peek changed"), 0);
  EXPECT_TRUE(same_termios(program->now(), program->before));
}

TEST_F(ConsoleTerminalTest, AUsageLineLeavesTheTerminalAsItWas) {
  program.emplace();
  ASSERT_TRUE(program->start({ZEMBO_BINARY}, 25, 80));
  int status = program->wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The line and nothing else: no clearing, no colours, no cursor moves (the
  // terminal's own output processing may add a CR before the LF).
  std::string shown = program->output;
  std::erase(shown, '\r');
  EXPECT_EQ(shown, "Usage: ZEMBO dropfile configfile\n");
  EXPECT_TRUE(same_termios(program->now(), program->before));
}

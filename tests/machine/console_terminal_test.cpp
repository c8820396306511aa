// The terminal console and the raw keyboard on a real pseudo-terminal: a
// small program on the Linux machine (or the door itself, in a local
// session) draws a door's screen, the test reads it back through a terminal
// emulator (Debian's python3-pyte) at the terminal's size, types keys,
// resizes the terminal, and checks the terminal is handed back as it was
// found.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "kit_fixture.h"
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

Screen emulate(const std::string& bytes, const std::vector<std::string>& cells = {}, int rows = 25,
               int columns = 80) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("zembo-screen-" + std::to_string(getpid()) + ".bin");
  { std::ofstream(file, std::ios::binary) << bytes; }
  std::string command = std::string(kPython) + " '" ZEMBO_SOURCE_DIR "/tests/machine/pyte_screen.py' '" +
                        file.string() + "' " + std::to_string(columns) + "x" + std::to_string(rows);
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

  /// The environment a program starts in: an xterm in a UTF-8 locale, unless
  /// the test says otherwise (later entries win).
  static std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL", "LC_CTYPE", "ZEMBO_CHARSET"};
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
  }

  void run(const char* mode, int rows = 25, int columns = 80, const std::vector<std::string>& env = {}) {
    program.emplace();
    rows_ = rows;
    columns_ = columns;
    ASSERT_TRUE(program->start({ZEMBO_CONSOLE_DRIVER, mode, notes}, rows, columns, environment(env)));
  }

  /// The door itself in a local session, waiting at its menu.
  void run_door(int rows, int columns, const std::vector<std::string>& env = {}) {
    board.emplace(BoardCaller{.baud_rate = 0});
    std::string dir = std::filesystem::absolute(board->dir).string();
    board_write(dir, "zembo.cfg", {}, {.title = "Board"});
    program.emplace();
    rows_ = rows;
    columns_ = columns;
    ASSERT_TRUE(program->start({ZEMBO_BINARY, dir + "/DOOR.SYS", dir + "/zembo.cfg"}, rows, columns,
                               environment(env)));
  }

  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    program->resize(rows, columns);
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
      s = emulate(program->output, cells, rows_, columns_);
      if (s.rows[row] == text) break;
    }
    return s;
  }

  /// Waits (bounded) until the program has written text.
  bool wait_output(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (program->output.find(text) != std::string::npos) return true;
      program->pump(50);
    }
    return false;
  }

  /// The emulated screen at the terminal's size now.
  Screen screen() { return emulate(program->output, {}, rows_, columns_); }

  void expect_terminal_given_back(const Screen& s) {
    EXPECT_TRUE(same_termios(program->now(), program->before)) << "terminal settings not restored";
    EXPECT_TRUE(s.autowrap);
    EXPECT_TRUE(s.cursor_shown);
    EXPECT_EQ(s.current, "default default 0");
  }

  std::optional<PtyProgram> program;
  std::optional<DropFileOnDisk> board;
  std::string notes;
  int rows_ = 25, columns_ = 80;
};

/// The first n columns of a row of UTF-8 text, without trailing blanks (as
/// the emulated rows are).
std::string first_columns(const std::string& text, int n) {
  std::string out;
  std::size_t i = 0;
  for (int shown = 0; i < text.size() && shown < n; ++shown) {
    auto lead = static_cast<unsigned char>(text[i]);
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  out = text.substr(0, i);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

/// True when bytes hold a select-graphic-rendition sequence with one of the
/// bright colours 90-97.
bool has_bright_colour(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
    if (end == std::string::npos || bytes[end] != 'm') continue;
    std::istringstream params(bytes.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(params, p, ';');)
      if (p.size() == 2 && p[0] == '9' && p[1] >= '0' && p[1] <= '7') return true;
  }
  return false;
}

std::string note_for(int rows, int columns) {
  return first_columns("Only part of the 80 x 25 screen fits this " + std::to_string(columns) + " x " +
                           std::to_string(rows) + " terminal.",
                       columns);
}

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
      // No wait reached to serve the request: the program ends all the same.
      {"SIGTERM while busy", "busy", SIGTERM, -1},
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

// The door's status line up to the minutes left (which may tick meanwhile).
const std::string kDoorStatusLine = " 1│John Smith     │Local│ ZEMBO 2.04, Callback Verifier│";

// The door's menu as an 80 x 25 screen shows it, row by row from the top.
const char* const kMenuRows[] = {
    "ZEMBO 2.04 - Call back verifier",
    "Written by the ZEMBO developers for Linux boards",
    "With thanks to every sysop who keeps a modem line open",
    "",
    "Callback verifier options:",
    "",
    "  D) Call 416-736-1234",
    "  V) Call Illegal",
    "  C) Change phone number",
    "  Q) Quit",
    "",
    "Choice:",
};

TEST_F(ConsoleTerminalTest, EveryTerminalSizeShowsTheDoorFromItsTopLeft) {
  struct Case {
    int rows, columns;
    int status_row;   ///< where the status line is
    bool note;        ///< the last row says only part of the screen fits
  };
  const Case cases[] = {
      {25, 80, 25, false},
      {24, 80, 24, false},   // xterm's default size
      {40, 100, 25, false},  // the rest of a larger terminal stays blank
      {20, 60, 19, true},
      {24, 79, 23, true},
      {30, 60, 25, true},    // narrow but tall: the note below the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    program.reset();
    run_door(c.rows, c.columns);
    std::string status = first_columns(kDoorStatusLine, c.columns);
    Screen s = wait_row(12, "Choice:");
    for (int row = 1; row <= 12; ++row)
      EXPECT_EQ(s.rows[row], std::string(kMenuRows[row - 1]).substr(0, static_cast<std::size_t>(c.columns)))
          << "row " << row;
    EXPECT_EQ(s.rows[c.status_row].substr(0, status.size()), status);
    for (int row = 13; row <= c.rows; ++row) {
      if (row == c.status_row) continue;
      if (c.note && row == c.status_row + 1) {
        EXPECT_EQ(s.rows[row], note_for(c.rows, c.columns));
      } else {
        EXPECT_EQ(s.rows[row], "") << "row " << row;
      }
    }
    EXPECT_EQ(s.cursor_y, 12);
    EXPECT_EQ(s.cursor_x, 9);
    program->type("q");
    int status_code = program->wait_exit();
    ASSERT_TRUE(WIFEXITED(status_code)) << status_code;
    EXPECT_EQ(WEXITSTATUS(status_code), 0);
    expect_terminal_given_back(screen());
  }
}

TEST_F(ConsoleTerminalTest, AShortTerminalFollowsTheCursorDownTheWindow) {
  // 60 x 12: ten rows of the window, the status line and the note. The
  // driver's screen ends on row 6; the door's text then runs on below.
  run("lines", 12, 60);
  ASSERT_TRUE(wait_notes(1));
  Screen s = wait_row(10, "line 24");
  // Rows 15-24 of the window, the cursor on the last of them.
  for (int row = 1; row <= 10; ++row) EXPECT_EQ(s.rows[row], "line " + std::to_string(row + 14)) << row;
  EXPECT_EQ(s.rows[11], first_columns(kStatusLine, 60));
  EXPECT_EQ(s.rows[12], note_for(12, 60));
  EXPECT_EQ(s.cursor_y, 10);
  program->type("q");
  ASSERT_TRUE(WIFEXITED(program->wait_exit()));
}

TEST_F(ConsoleTerminalTest, AResizeRedrawsAtOnceWithoutAKey) {
  // The door idling for a key, and the door in one long delay: neither
  // waits for anything before the screen is drawn at the new size.
  for (const char* mode : {"wait", "delay"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(notes);
    program.reset();
    run(mode);
    ASSERT_TRUE(wait_notes(1));
    wait_row(25, kStatusLine);
    resize(20, 60);
    Screen s = wait_row(20, note_for(20, 60));
    EXPECT_EQ(s.rows[1], "GATEFORGE 3.00ß, Door Creation Software");
    EXPECT_EQ(s.rows[6], "Password: ■■■");
    EXPECT_EQ(s.rows[19], first_columns(kStatusLine, 60));
    resize(40, 100);
    s = wait_row(25, kStatusLine);
    EXPECT_EQ(s.rows[1], "GATEFORGE 3.00ß, Door Creation Software");
    EXPECT_EQ(s.rows[20], "");
    EXPECT_EQ(s.rows[25], kStatusLine);
    EXPECT_EQ(s.cursor_x, 14);
    EXPECT_EQ(s.cursor_y, 6);
    kill(program->pid, SIGTERM);
    program->wait_exit();
  }
}

TEST_F(ConsoleTerminalTest, CharactersAndColoursFollowTheTerminalAndTheLocale) {
  struct Case {
    std::vector<std::string> env;
    const char* menu;           ///< row 4's text
    const char* status_start;   ///< the status line's first columns
    const char* password;       ///< row 6
    bool eight_bit;             ///< bytes above 7Fh are sent
    bool bright_colours;        ///< SGR 90-97 is sent
  };
  const Case cases[] = {
      {{"TERM=xterm-256color"}, "Menu", " 1│Test User", "Password: ■■■", true, true},
      {{"TERM=xterm"}, "Menu", " 1│Test User", "Password: ■■■", true, false},
      {{"TERM=vt100", "LANG=C"}, "Menu", " 1|Test User", "Password: ###", false, false},
      {{"TERM=linux", "LANG=C"}, "Menu", " 1|Test User", "Password: ###", false, false},
      {{"TERM=xterm", "LANG=C", "LC_ALL=C.UTF-8"}, "Menu", " 1│Test User", "Password: ■■■", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + (c.env.size() > 1 ? " " + c.env[1] : ""));
    std::filesystem::remove(notes);
    program.reset();
    run("screen", 25, 80, c.env);
    ASSERT_TRUE(wait_notes(1));
    Screen s = wait_row(6, c.password, {"4,1", "25,1"});
    EXPECT_EQ(s.rows[4], c.menu);
    EXPECT_EQ(s.rows[6], c.password);
    EXPECT_EQ(s.rows[25].substr(0, std::string(c.status_start).size()), c.status_start);
    program->type("q");
    ASSERT_TRUE(WIFEXITED(program->wait_exit()));
    bool high = std::any_of(program->output.begin(), program->output.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; });
    EXPECT_EQ(high, c.eight_bit);
    EXPECT_EQ(has_bright_colour(program->output), c.bright_colours);
    // Yellow on blue is bright everywhere: a colour or bold.
    EXPECT_EQ(s.cells["4,1"].substr(s.cells["4,1"].size() - 1), "1");
  }
}

TEST_F(ConsoleTerminalTest, ACp437ConsoleGetsTheCodePageBytes) {
  run("screen", 25, 80, {"TERM=linux", "LANG=C", "ZEMBO_CHARSET=cp437"});
  ASSERT_TRUE(wait_notes(1));
  ASSERT_TRUE(wait_output("DS\xB3 99k"));
  program->type("q");
  ASSERT_TRUE(WIFEXITED(program->wait_exit()));
  const std::string& out = program->output;
  EXPECT_THAT(out, HasSubstr("3.00\xE1"));
  EXPECT_THAT(out, HasSubstr(" 1\xB3Test User"));
  EXPECT_THAT(out, HasSubstr("\xFE\xFE\xFE"));
  EXPECT_THAT(out, Not(HasSubstr("\xE2\x94\x82"))) << "UTF-8 sent";
}

TEST_F(ConsoleTerminalTest, ATerminalThatCannotPlaceItsCursorGetsTheTranscript) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* text;  ///< the transcript, as the door wrote it
  };
  const char* utf8 = "GATEFORGE 3.00ß, Door Creation Software\r\n\r(c) the makers\r\n\r\r\n\rMenu\r\n\r"
                     "Blink\r\n\rPassword: ■■■";
  const char* ascii = "GATEFORGE 3.00B, Door Creation Software\r\n\r(c) the makers\r\n\r\r\n\rMenu\r\n\r"
                      "Blink\r\n\rPassword: ###";
  const Case cases[] = {
      {"dumb", {"TERM=dumb"}, utf8},
      {"dumb, C locale", {"TERM=dumb", "LANG=C"}, ascii},
      {"a type terminfo does not know", {"TERM=no-such-terminal"}, utf8},
      {"no TERM", {"TERM"}, utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(notes);
    program.reset();
    run("screen", 25, 80, c.env);
    ASSERT_TRUE(wait_notes(1));
    program->type("q");
    ASSERT_TRUE(WIFEXITED(program->wait_exit()));
    // What the door wrote and nothing else: no status line, no escapes (the
    // terminal's output processing turns each LF into CR LF).
    EXPECT_EQ(program->output, c.text);
  }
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
  ASSERT_TRUE(program->start({ZEMBO_BINARY}, 25, 80, environment({})));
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

TEST_F(ConsoleTerminalTest, AltKeysComeAsEightBitBytesOutsideUtf8) {
  run("keys", 25, 80, {"LANG=C"});
  ASSERT_TRUE(wait_notes(1));
  struct Key {
    const char* what;
    std::string bytes;
    const char* read;
  };
  const Key keys[] = {
      {"Alt-H, 8-bit", "\xE8", "0,35"},
      {"Alt-Shift-C, 8-bit", "\xC3", "0,46"},
      {"Alt-H, ESC first", "\x1bh", "0,35"},
      {"a letter", "y", "121"},
  };
  std::size_t expected = 1;
  for (const Key& k : keys) {
    program->type(k.bytes);
    ASSERT_TRUE(wait_notes(++expected)) << k.what;
    EXPECT_EQ(file_lines(notes).back(), k.read) << k.what;
  }
  program->type("q");
  ASSERT_TRUE(WIFEXITED(program->wait_exit()));
}

TEST_F(ConsoleTerminalTest, TheSysopHangsUpWithAnEightBitAltH) {
  struct Case {
    const char* lang;
    std::string alt_h;
  };
  const Case cases[] = {{"LANG=C", "\xE8"}, {"LANG=C.UTF-8", "\x1bh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    program.reset();
    run_door(24, 80, {c.lang});
    wait_row(12, "Choice:");
    program->type(c.alt_h);
    int status = program->wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), door_exit_status(kExitSysopHungUp));
    expect_terminal_given_back(screen());
  }
}

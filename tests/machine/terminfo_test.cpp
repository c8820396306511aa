// The cursor moves read from a terminal's entry, against the terminfo
// library's own expansion of its cursor address.
#include <regex>
#include <string>

#include "door_test.h"
#include "machine/linux/terminfo.h"

// Last: term.h defines a macro for every capability name (lines, columns...).
#include <term.h>

// Every cursor move the console draws with is the entry's own, as the
// terminfo library expands it (its padding left out), for entries that
// address the cursor as ANSI does and for ones that do not (vt52).
TEST(TerminalCaps, EveryCursorMoveIsTheEntrysOwnExpansion) {
  for (const char* term : {"xterm", "vt100", "linux", "screen", "ansi", "sun", "vt52"}) {
    SCOPED_TRACE(term);
    TerminalCaps caps;
    ASSERT_TRUE(terminal_caps_load(&caps, term, -1));
    int error = 0;
    ASSERT_EQ(setupterm(const_cast<char*>(term), -1, &error), 0);
    const char* cup = tigetstr(const_cast<char*>("cup"));
    ASSERT_TRUE(cup != nullptr && cup != reinterpret_cast<char*>(-1));
    const std::regex padding(R"(\$<[0-9.*/]*>)");
    for (int row = 1; row <= kDrawRows; ++row)
      for (int column = 1; column <= kConsoleColumns; ++column)
        ASSERT_EQ(terminal_cursor_move(caps, row, column),
                  std::regex_replace(std::string(tiparm(cup, row - 1, column - 1)), padding, ""))
            << row << "," << column;
    del_curterm(cur_term);
  }
}

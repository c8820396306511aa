// The cursor moves read from a terminal's entry, against the terminfo
// library's own expansion of its cursor address.
#include <string>

#include "door_test.h"
#include "machine/linux/terminal/terminfo.h"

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
    // The entry's padding ($<5>, $<2*/>) is for tputs to wait out, not to send.
    auto unpadded = [](std::string s) {
      std::size_t at = 0;
      while ((at = s.find("$<", at)) != std::string::npos) {
        std::size_t end = s.find_first_not_of("0123456789.*/", at + 2);
        if (end != std::string::npos && s[end] == '>') s.erase(at, end + 1 - at);
        else ++at;
      }
      return s;
    };
    for (int row = 1; row <= kDrawRows; ++row)
      for (int column = 1; column <= kConsoleColumns; ++column)
        ASSERT_EQ(terminal_cursor_move(caps, row, column),
                  unpadded(tiparm(cup, row - 1, column - 1)))
            << row << "," << column;
    del_curterm(cur_term);
  }
}

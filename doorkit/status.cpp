// The caller's time limit, counted down by the clock's minute, and the status
// line drawn on row 25.

#include "doorkit/status.h"

#include <cstdio>
#include <string>

#include "doorkit/door.h"
#include "doorkit/exit_codes.h"
#include "doorkit/session.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace {

constexpr char kSeparator = static_cast<char>(179);  // │
constexpr std::uint8_t kStatusAttr = 0x70;           // black on light grey
constexpr int kStatusRow = 25;

std::string right_aligned(unsigned value, int width) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%*u", width, value);
  return digits;
}

}  // namespace

void time_tick() {
  std::uint16_t minute = current_minute();
  if (minute == door.last_minute) return;
  // Recorded first: the output below runs the watchdog, which comes back here.
  door.last_minute = minute;
  // A tick that finds no minutes left (the drop file gave none, or a chat
  // ran them down) keeps 0 rather than wrapping to 65535, and is no new
  // time-out: that comes only with the minute that brings the time to 0.
  if (door.time_left == 0) {
    draw_status_line();
    return;
  }
  --door.time_left;
  draw_status_line();
  if (door.time_left == 0 && door.time_limit_enforced) {
    door_blank_lines(2);
    door_set_colour(12);
    door_put_line("Sorry, you have exceeded your time limit for today.");
    clock_delay_ms(3000);
    door.exit_code = kExitTimeUp;
    door_close();
  }
}

void draw_status_line() {
  std::string text(door.status_prefix.view());
  std::string label(door.status_label.piece(1, 10));
  text += label;
  text.append(10 - label.size(), ' ');
  text += kSeparator;
  text += right_aligned(door.time_left, 4);
  text += ' ';
  text += kSeparator;
  text += door.tasker_tag.view();
  text += kSeparator;
  std::string memory = right_aligned(machine_largest_free_block() / 1000, 3);
  text += memory == "  0" ? std::string("    ") : memory + "k ";
  // Before the prefix is built the text is short; the rest of the row is blank.
  for (int column = 1; column <= kConsoleColumns; ++column) {
    std::size_t i = static_cast<std::size_t>(column - 1);
    console_put_cell(kStatusRow, column, i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ', kStatusAttr);
  }
}

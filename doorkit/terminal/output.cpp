// Output to both screens (door_), or to the caller alone (remote_).

#include "doorkit/terminal/output.h"

#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/line.h"
#include "doorkit/watchdog.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"

bool remote_output_ready() {
  watch_carrier();
  return !carrier_present() || (fossil_status(door.com_port) & kFossilRoom) != 0;
}

void remote_put_char(std::uint8_t ch) {
  // While nothing the watchdog reads has changed since it last found the
  // carrier there, the steps below would find the same and do nothing but
  // queue the character: it goes to the driver at once when the driver
  // takes it without waiting or handing its output over (a block write).
  char one = static_cast<char>(ch);
  if (watch_carrier_unchanged() && fossil_write_block(door.com_port, std::string_view(&one, 1)) == 1) return;
  if (!carrier_present()) return;
  // The watchdog inside each poll ends the door if the line drops meanwhile.
  while (!remote_output_ready()) clock_idle();
  fossil_transmit(door.com_port, ch);
}

void remote_put_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    remote_put_char(static_cast<std::uint8_t>(text[i++]));
    // The same for the characters that follow, in one block for as long as
    // the driver has room. The first that finds no room takes the steps.
    if (i < text.size() && watch_carrier_unchanged()) i += fossil_write_block(door.com_port, text.substr(i));
  }
}

void remote_put_line(std::string_view text) {
  remote_put_text(text);
  remote_put_char(10);
  remote_put_char(13);
}

void door_put_char(std::uint8_t ch) {
  // BEL goes to the caller only, so the sysop's machine stays quiet.
  if (ch != 7) {
    if (int error = console_write_char(ch)) fail_checked_io(error, "console output");
    console_flush_soon();
  }
  remote_put_char(ch);
  if (console_where_x() + console_where_y() == 2) draw_status_line();
}

void door_put_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    door_put_char(static_cast<std::uint8_t>(text[i++]));
    // The characters that follow go as a run, for as long as nothing the
    // watchdog reads has changed and the driver takes them without waiting:
    // each step above would find the same and only queue the character. The
    // cursor never moves up while text is written, so below the window's
    // first row no character of the run can bring it home (the status
    // line's redraw). Nothing between the driver taking the run and the
    // screen showing it can be seen or fail: the driver hands nothing over,
    // and a failed flush of the screen shows at the first character shown
    // after it, which was the one before (a bell is not shown: the run waits).
    while (i < text.size() && text[i - 1] != 7 && console_where_y() > 1 && watch_carrier_unchanged()) {
      std::string_view run = text.substr(i, fossil_write_block(door.com_port, text.substr(i)));
      if (run.empty()) break;
      if (int error = console_write_text(run)) fail_checked_io(error, "console output");
      if (run.find_first_not_of('\a') != std::string_view::npos) console_flush_soon();
      i += run.size();
    }
  }
}

void door_put_line(std::string_view text) {
  door_put_text(text);
  door_put_char(10);
  door_put_char(13);
}

void door_blank_lines(std::uint8_t count) {
  for (int i = 0; i < count; ++i) door_put_line("");
}

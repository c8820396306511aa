// The door's start-up (banner, drop file, status line, serial port) and its
// close.

#include "doorkit/door.h"

#include <algorithm>
#include <string>

#include "doorkit/call_record.h"
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/exit_codes.h"
#include "doorkit/local_notice.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/line.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace {

constexpr char kSeparator = static_cast<char>(179);  // │

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.append(width - s.size(), ' ');
  return s;
}

// Node, name, rate and door name in 56 columns.
std::string compose_status_prefix() {
  std::string prefix = " ";
  prefix += static_cast<char>(48 + door.node_number);
  prefix += kSeparator;
  prefix += padded(door.user_name.view(), 15);
  prefix += kSeparator;
  std::string rate = door.baud_rate == 0 ? "Local" : std::to_string(door.baud_rate);
  prefix += std::string(5 - rate.size(), ' ') + rate;
  prefix += kSeparator;
  // Centred in 30 columns; an odd length puts the extra blank on the left.
  long length = static_cast<long>(door.door_name.size());
  prefix.append(static_cast<std::size_t>(std::max(0L, 15 - length / 2)), ' ');
  prefix += door.door_name.piece(1, 30);
  prefix.append(static_cast<std::size_t>(std::max(0L, 15 - (length + 1) / 2)), ' ');
  prefix += kSeparator;
  return prefix;
}

// What the sysop should know about the line the door was given (one without
// modem lines): on the local console at start-up, and in the call's log.
void warn_about_line(std::string_view notice) {
  if (notice.empty()) return;
  local_put_line(notice);
  call_record_warning(notice, call_record_field("line", fossil_line_name(door.com_port)));
}

// What a sysop's console is told about the door when it attaches.
ConsoleCaption describe_for_console() {
  std::string stage = call_record_current_stage();
  std::string activity = stage == "hang-up"                        ? "hanging up"
                         : stage == "dialling" || stage == "connect" ? "dialling"
                         : stage == "name"                         ? "name check"
                                                                   : stage;
  return ConsoleCaption{door.user_name.str(), door.time_left, activity};
}

}  // namespace

void show_kit_banner() {
  console_clear_window();
  local_put_line("GATEFORGE 3.00\xE1, Door Creation Software");
  local_put_line("Rebuilt for Linux by the ZEMBO developers");
  local_put_line("");
}

void door_open() {
  console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
  show_kit_banner();
  open_drop_file(machine_arg(1));
  // From here on a sysop can watch and steer the node from elsewhere.
  console_offer(door.node_number, describe_for_console);
  call_record_level_before(door.security_level);
  door.status_prefix = compose_status_prefix();
  if (door.baud_rate != 0) {
    if (IoStatus why; fossil_init(door.com_port, &door.break_flag, &why) != kFossilSignature) {
      call_record_start_failed(fossil_line_name(door.com_port),
                               why.ok() ? std::string_view("no serial driver for the port") : why.text);
      // The second line says why: who holds the port's lock, why it cannot be opened.
      fail_startup(kExitNoDriver, "Fossil Driver not loaded or requested port is unavailable",
                   call_record_get("cause"));
    }
    // Only the function count decides; the revision byte is only shown.
    if (door.fossil_max_function < 0x1B) {
      call_record_start_failed(fossil_line_name(door.com_port),
                               "serial driver revision " + std::to_string(door.fossil_revision) + ", 5 needed");
      fail_startup(kExitDriverTooOld, "Revision 5 type Fossil Driver is required.",
                   "Current Fossil is Revision " + std::to_string(door.fossil_revision));
    }
    fossil_set_flow_control(door.com_port, door.baud_rate < 9600 ? kFossilFlowXonXoff : kFossilFlowCtsRts);
  }
  show_kit_banner();
  if (door.baud_rate != 0) warn_about_line(fossil_port_notice(door.com_port));
  // Logged when it was found; the sysop at the door's screen sees it too.
  if (std::string notice = console_offer_notice(); !notice.empty()) local_put_line(notice);
  draw_status_line();
}

void door_close() {
  wait_output_drained();
  clock_delay_ms(500);
  if (door.baud_rate != 0) fossil_deinit(door.com_port);
  console_set_window(1, 1, kConsoleColumns, kConsoleRows);
  // Bright white on the background in force; the blink bit goes, as with
  // any foreground colour below 16.
  console_set_attr(static_cast<std::uint8_t>((console_attr() & 0x70) | 15));
  console_clear_window();
  console_flush();
  machine_exit(door.exit_code);
}

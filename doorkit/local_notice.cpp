// The operator's lines on the local screen, and the start-up failure.

#include "doorkit/local_notice.h"

#include <cstdint>

#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"

namespace {

// Sends operator lines to the console with checked writes, and ends the process after a start-up
// failure through the same line routine.
constexpr std::uint32_t kStartupFailureWait = 3000;

}  // namespace

void local_put_line(std::string_view text) {
  if (int error = console_write_text(text)) fail_checked_io(error, "console output");
  if (int error = console_write_text("\r\n")) fail_checked_io(error, "console output");
  console_flush();
}

void fail_startup(DoorExitCode code, std::string_view line, std::string_view second_line) {
  local_put_line(line);
  if (!second_line.empty()) local_put_line(second_line);
  // Each local_put_line call has flushed the console by now, so the wait starts with the text
  // already written out.
  clock_delay_ms(kStartupFailureWait);
  machine_exit(code);
}

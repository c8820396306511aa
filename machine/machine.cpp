// The machine chosen, the shutdown steps every ending runs, the one exit, and
// the checked I/O failure.

#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/clock.h"
#include "machine/console.h"
#include "machine/keyboard.h"
#include "machine/log.h"

MachineKind machine_kind = MachineKind::Virtual;

namespace {
constexpr int kMaxSteps = 16;
ShutdownStep steps[kMaxSteps];
int step_count = 0;
bool shutting_down = false;
}  // namespace

void machine_on_shutdown(ShutdownStep step) {
  for (int i = 0; i < step_count; ++i)
    if (steps[i] == step) return;
  if (step_count < kMaxSteps) steps[step_count++] = step;
}

void machine_run_shutdown() {
  if (shutting_down) return;
  shutting_down = true;
  // Last registered first: the parts set up later depend on those set up earlier.
  for (int i = step_count - 1; i >= 0; --i) steps[i]();
  step_count = 0;
  shutting_down = false;
}

[[noreturn]] void linux_machine_exit(int status);  // machine/linux/process_linux.cpp

void machine_exit(int status) {
  if (machine_kind == MachineKind::Virtual) {
    machine_run_shutdown();
    log_report_end(status, 0);
    throw ProcessExit{status & 0xFF, status};
  }
  linux_machine_exit(status);
}

void fail_checked_io(int error, const char* place) {
  std::string line = "Runtime error " + std::to_string(error) + " at " + place + ".";
  log_note_failure(place, "Runtime error " + std::to_string(error));
  // The report goes out even when the console itself is what failed; a
  // failure while writing it is ignored, so it cannot recurse.
  console_write_text_unchecked(line);
  console_write_text_unchecked("\r\n");
  machine_exit(error);
}

namespace {
int arg_count = 0;
const char* const* arg_values = nullptr;
}  // namespace

void machine_set_args(int argc, const char* const* argv) {
  arg_count = argc > 0 ? argc - 1 : 0;
  arg_values = argv;
}

int machine_arg_count() { return arg_count; }

const char* machine_arg(int i) {
  return i >= 1 && i <= arg_count && arg_values ? arg_values[i] : "";
}

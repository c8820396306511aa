// The parts in place and the ways out of the process, common to both machines.

#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/console.h"
#include "machine/host_files.h"
#include "machine/log.h"
#include "machine/parts.h"

namespace {

// Nothing until a machine is chosen: a part used before then is a fault of
// the program, never a quiet fall-back to some machine.
MachineParts installed;

template <typename Part>
const Part& part_or_end(const Part* part, const char* name) {
  if (!part) machine_not_chosen(name);
  return *part;
}

std::uint32_t change_count = 0;

}  // namespace

std::uint32_t machine_changes() { return change_count; }
void machine_note_change() { ++change_count; }

void machine_install(const MachineParts& parts) {
  machine_note_change();
  if (parts.clock) installed.clock = parts.clock;
  if (parts.keyboard) {
    installed.keyboard = parts.keyboard;
    keyboard_forget_second_read();
  }
  if (parts.files) installed.files = parts.files;
  if (parts.serial) installed.serial = parts.serial;
  if (parts.process) installed.process = parts.process;
  if (parts.log) installed.log = parts.log;
  if (parts.console_share) installed.console_share = parts.console_share;
  if (parts.console) {
    if (installed.console) console_detach_viewer(installed.console);
    installed.console = parts.console;
    console_attach_viewer(parts.console);
  }
}

const ClockPart& machine_clock() { return part_or_end(installed.clock, "clock"); }
const KeyboardPart& machine_keyboard() { return part_or_end(installed.keyboard, "keyboard"); }
const FilesPart& machine_files() { return part_or_end(installed.files, "files"); }
const SerialPart& machine_serial() { return part_or_end(installed.serial, "serial ports"); }
const ProcessPart& machine_process() { return part_or_end(installed.process, "process"); }
const LogPart& machine_log() { return part_or_end(installed.log, "log"); }
const ConsoleSharePart* machine_console_share() { return installed.console_share; }

void machine_not_chosen(const char* part) {
  std::fprintf(stderr,
               "zembo: the machine's %s was used before a machine was chosen "
               "(machine_use_linux or machine_use_virtual); stopping.\n",
               part);
  std::abort();
}

std::uint32_t machine_largest_free_block() { return machine_process().largest_free_block(); }

void machine_step_begin() { machine_process().step(true); }
void machine_step_end() { machine_process().step(false); }
bool machine_step_pending() { return host_files_step_pending(); }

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

void machine_exit(int status) {
  machine_process().exit(status);
  std::abort();  // a machine's exit does not come back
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

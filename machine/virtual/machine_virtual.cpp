// The virtual machine as a whole: its parts, chosen by machine_use_virtual,
// which also resets every one of them.

#include "machine/console.h"
#include "machine/host_files.h"
#include "machine/log.h"
#include "machine/machine.h"
#include "machine/parts.h"
#include "machine/virtual/virtual_files.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {

[[noreturn]] void virtual_exit(int status) {
  machine_run_shutdown();
  log_report_end(log_end_of_exit(status));
  throw ProcessExit{status & 0xFF, status};
}

// No request to stop ever comes here; an end inside a step undoes it.
void virtual_step(bool begin) {
  if (begin) host_files_step_begin();
  else host_files_step_end();
}

const ProcessPart kProcess{virtual_exit, virtual_largest_free_block, virtual_step};
// Nothing shows the screen: the tests read the model and the transcript.
const ConsoleViewer kNoViewer{};
// Nor does any console elsewhere: the door's offer of one is a no-op.
void offer_nothing(int, ConsoleDescriber) {}
const ConsoleSharePart kNoShare{offer_nothing, nullptr};

}  // namespace

void machine_use_virtual() {
  machine_run_shutdown();
  host_files_step_end();
  machine_on_shutdown(host_files_undo_step);
  machine_install(MachineParts{&virtual_clock(), &virtual_keyboard(), &virtual_files(), &virtual_serial(),
                               &kProcess, &virtual_log(), &kNoViewer, &kNoShare});
  vclock_reset();
  vkeyboard_reset();
  console_reset();
  vfiles_reset();
  vline_reset();
  vmemory_reset();
  vlog_reset();
  log_on_end(nullptr);
  log_on_warning(nullptr);
  log_forget_failure();
}

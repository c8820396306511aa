// Choosing the virtual machine, which resets every part of it.

#include "machine/console.h"
#include "machine/log.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_files.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

void machine_use_virtual() {
  machine_kind = MachineKind::Virtual;
  machine_run_shutdown();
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

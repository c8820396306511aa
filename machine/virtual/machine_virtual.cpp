// The virtual machine as a whole: its parts, chosen by machine_use_virtual,
// which also resets every one of them.

#include "machine/console.h"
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
  log_report_end(status, 0);
  throw ProcessExit{status & 0xFF, status};
}

const ClockPart kClock{virtual_clock_minute, virtual_clock_delay, virtual_clock_idle, virtual_clock_now};
const KeyboardPart kKeyboard{virtual_keyboard_peek, virtual_keyboard_take};
const SerialPart kSerial{virtual_serial_init,         virtual_serial_deinit,
                         virtual_serial_transmit,     virtual_serial_receive,
                         virtual_serial_status,       virtual_serial_set_dtr,
                         virtual_serial_purge_output, virtual_serial_purge_input,
                         virtual_serial_set_flow_control, virtual_serial_tolerate_carrier_loss,
                         virtual_serial_line_name,
                         // In-process lines always have their modem lines.
                         [](std::uint16_t) { return ""; }};
const ProcessPart kProcess{virtual_exit, virtual_largest_free_block};
const LogPart kLog{virtual_log_setting, virtual_log_system, virtual_log_time_stamp, virtual_log_process_id,
                   virtual_log_standard_error};
// Nothing shows the screen: the tests read the model and the transcript.
const ConsoleViewer kNoViewer{};

}  // namespace

void machine_use_virtual() {
  machine_run_shutdown();
  machine_install(MachineParts{&kClock, &kKeyboard, &virtual_files(), &kSerial, &kProcess, &kLog, &kNoViewer});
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

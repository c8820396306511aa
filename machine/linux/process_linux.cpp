#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/console.h"
#include "machine/linux/console_linux.h"
#include "machine/linux/linux_parts.h"
#include "machine/machine.h"

namespace {

void on_fatal_signal(int sig) {
  // Put the terminal and the line back, then die of the same signal so the
  // BBS sees how the door ended.
  machine_run_shutdown();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void machine_use_linux() {
  machine_kind = MachineKind::Linux;
  console_reset();
  linux_console_start();
  linux_keyboard_start();
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT})
    sigaction(sig, &action, nullptr);
  // A caller's dropped line must not kill the door by SIGPIPE on a socket.
  signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void linux_machine_exit(int status);
void linux_machine_exit(int status) {
  linux_console_flush();
  machine_run_shutdown();
  _exit(status & 0xFF);
}

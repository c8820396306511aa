// The Linux process: choosing the Linux machine, the signals that end the door,
// and the exit that puts the terminal and line back.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/console.h"
#include "machine/linux/console_linux.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
#include "machine/machine.h"

namespace {

// Signals that end the door: the terminal and the line are put back first.
// SIGHUP is among them (a lost terminal, or the line's hang-up while it is not
// tolerated); the crash signals too, so even a fault leaves the sysop a usable
// terminal.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void on_ending_signal(int sig) {
  // Put the terminal and the line back, then die of the same signal so the
  // BBS sees how the door ended.
  machine_run_shutdown();
  log_report_end(0, sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_signal(int sig) {
  struct sigaction action{};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  sigaction(sig, &action, nullptr);
}

void shutdown_at_exit() { machine_run_shutdown(); }

}  // namespace

void machine_use_linux() {
  machine_kind = MachineKind::Linux;
  console_reset();
  linux_console_start();
  linux_keyboard_start();
  for (int sig : kEndingSignals) catch_signal(sig);
  // A caller's dropped line must not kill the door by SIGPIPE on a socket.
  signal(SIGPIPE, SIG_IGN);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(shutdown_at_exit);
  }
}

void linux_ignore_hangup(bool ignore) {
  if (ignore) signal(SIGHUP, SIG_IGN);
  else catch_signal(SIGHUP);
}

[[noreturn]] void linux_machine_exit(int status);
void linux_machine_exit(int status) {
  linux_console_flush();
  machine_run_shutdown();
  log_report_end(status, 0);
  _exit(status & 0xFF);
}

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/console.h"
#include "machine/linux/console_linux.h"
#include "machine/linux/linux_parts.h"
#include "machine/machine.h"

namespace {

// Signals that end the door: the terminal and the line are put back first.
// The crash signals are among them, so even a fault leaves the sysop a usable
// terminal. SIGHUP has a way of its own (on_hangup).
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

/// SIGHUP came and has not been looked into yet.
volatile sig_atomic_t hangup_pending = 0;
/// SIGHUP was ignored when the door was started (nohup): it stays ignored.
bool hangup_ignored_at_exec = false;

void on_ending_signal(int sig) {
  // Put the terminal and the line back, then die of the same signal so the
  // BBS sees how the door ended.
  machine_run_shutdown();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A hang-up is looked into where the door next waits (linux_serve_hangup):
// the line gone makes it a lost carrier, which the door's watchdog ends as
// such; otherwise it ends the door as the other signals do.
void on_hangup(int) { hangup_pending = 1; }

void catch_signal(int sig) {
  if (sig == SIGHUP && hangup_ignored_at_exec) return;
  struct sigaction action{};
  action.sa_handler = sig == SIGHUP ? on_hangup : on_ending_signal;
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
  struct sigaction found{};
  sigaction(SIGHUP, nullptr, &found);
  hangup_ignored_at_exec = found.sa_handler == SIG_IGN;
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

void linux_serve_hangup() {
  if (!hangup_pending) return;
  hangup_pending = 0;
  if (linux_serial_line_gone()) return;
  on_ending_signal(SIGHUP);
}

[[noreturn]] void linux_machine_exit(int status);
void linux_machine_exit(int status) {
  linux_console_flush();
  machine_run_shutdown();
  _exit(status & 0xFF);
}

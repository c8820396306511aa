// The Linux machine as a whole: its parts, chosen by machine_use_linux, the
// signals that end the door, and the one way out of the process.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/console.h"
#include "machine/host_files.h"
#include "machine/linux/console_linux.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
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
  log_report_end(0, sig);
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

[[noreturn]] void linux_machine_exit(int status) {
  console_flush();
  machine_run_shutdown();
  log_report_end(status, 0);
  _exit(status & 0xFF);
}

const ProcessPart kProcess{linux_machine_exit, linux_largest_free_block};
}  // namespace

MachineParts linux_machine_parts() {
  return MachineParts{&linux_clock(), &linux_keyboard(), &host_files(), &linux_serial(), &kProcess, &linux_log(),
                      linux_console_viewer()};
}

void machine_use_linux() {
  console_reset();
  machine_install(linux_machine_parts());
  linux_console_start();
  linux_keyboard_start();
  machine_on_shutdown(host_files_remove_pending_temp);
  struct sigaction found{};
  sigaction(SIGHUP, nullptr, &found);
  hangup_ignored_at_exec = found.sa_handler == SIG_IGN;
  for (int sig : kEndingSignals) catch_signal(sig);
  // A caller's dropped line must not kill the door by SIGPIPE on a socket.
  signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit by SIGXFSZ: the write fails (EFBIG) and takes the
  // failed-write way, which restores the terminal and leaves no temporary file.
  signal(SIGXFSZ, SIG_IGN);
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

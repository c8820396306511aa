// The Linux machine as a whole: its parts, chosen by machine_use_linux, the
// signals that end the door, and the one way out of the process.

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "machine/console.h"
#include "machine/host_files.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal/console_linux.h"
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

/// A request to stop (SIGTERM, SIGINT, SIGQUIT) not yet served: its number.
/// Cleared when it is served, so a wait among the ending steps (a log file
/// another node holds) does not serve it again.
volatile sig_atomic_t stop_pending = 0;
/// Inside a step a request to stop must not split (machine_step_begin).
volatile sig_atomic_t holding_stops = 0;
/// The signal the door is ending of, for the bound on the ending steps.
volatile sig_atomic_t ending_signal = 0;

/// The longest the steps of an ending signal may take; past it the door
/// dies of that signal without the rest. It is also the longest a request to
/// stop waits for a step it must not split.
constexpr unsigned kEndingStepsLimitS = 5;
/// The longest a request to stop waits for the door to reach a wait.
constexpr unsigned kStopServeLimitS = 2;

bool is_stop_request(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGQUIT; }

template <std::size_t N>
void change_mask(int how, const int (&signals)[N]) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  sigprocmask(how, &set, nullptr);
}

// Dies of sig now: its default action, unblocked.
void die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // Out of a handler the signal comes at once; in one, when it is unblocked.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal whose default action is to go on
}

// The ending steps took longer than their bound: the door dies of the
// signal it was ending of, so the BBS still sees how it ended.
void on_ending_bound(int) { die_of(ending_signal); }

// Puts the terminal and the line back, writes the call's record, then dies
// of the same signal so the BBS sees how the door ended. Neither step is
// async-signal-safe (they may allocate), so a signal handler runs them only
// for what cannot be put off: a crash, a request to stop asked twice or not
// served in time. An alarm bounds them, and stays in force while they run
// (a wait among them serves nothing), so a door stuck here is ended rather
// than left holding the line.
void on_ending_signal(int sig) {
  // No other ending signal may start the same steps again meanwhile.
  change_mask(SIG_BLOCK, kEndingSignals);
  stop_pending = 0;
  holding_stops = 0;
  ending_signal = sig;
  struct sigaction bound{};
  bound.sa_handler = on_ending_bound;
  sigemptyset(&bound.sa_mask);
  sigaction(SIGALRM, &bound, nullptr);
  change_mask(SIG_UNBLOCK, {SIGALRM});  // also when called from its handler
  alarm(kEndingStepsLimitS);
  machine_run_shutdown();
  log_report_end(log_end_of_signal(sig));
  die_of(sig);
}

// A request to stop is served where the door next waits, a few milliseconds
// away (linux_serve_stop), outside the handler: the signal may have come in
// the middle of an allocation. A write-back in progress is given up at its
// last step (its temporary file removed, the file left as it was). Asked
// twice, or with no wait reached within the limit, the door ends at once.
// Inside a step it must not split (machine_step_begin) it waits for the
// step, asked twice too, for as long as ending steps may take; past that the
// alarm ends the door and the step is undone.
void on_stop_alarm(int) { on_ending_signal(stop_pending); }

void on_stop_request(int sig) {
  if (stop_pending && !holding_stops) on_ending_signal(sig);
  if (stop_pending) return;  // inside a step: the first request's bound stands
  stop_pending = sig;
  struct sigaction action{};
  action.sa_handler = on_stop_alarm;
  sigemptyset(&action.sa_mask);
  for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  sigaction(SIGALRM, &action, nullptr);
  alarm(holding_stops ? kEndingStepsLimitS : kStopServeLimitS);
}

// A hang-up is looked into where the door next waits (linux_serve_hangup):
// the line gone makes it a lost carrier, which the door's watchdog ends as
// such; otherwise it ends the door as the other signals do.
void on_hangup(int) { hangup_pending = 1; }

void catch_signal(int sig) {
  if (sig == SIGHUP && hangup_ignored_at_exec) return;
  struct sigaction action{};
  action.sa_handler = sig == SIGHUP ? on_hangup : is_stop_request(sig) ? on_stop_request : on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  sigaction(sig, &action, nullptr);
}

void shutdown_at_exit() { machine_run_shutdown(); }

[[noreturn]] void linux_machine_exit(int status) {
  // The door ends as it decided: a request to stop that comes now, or one
  // not served yet, changes nothing.
  change_mask(SIG_BLOCK, {SIGTERM, SIGINT, SIGQUIT, SIGALRM});
  alarm(0);
  console_flush();
  machine_run_shutdown();
  log_report_end(log_end_of_exit(status));
  _exit(status & 0xFF);
}

void linux_step(bool begin) {
  if (begin) {
    // A request that came before the step ends the door before it.
    linux_serve_hangup();
    host_files_step_begin();
    holding_stops = 1;
  } else {
    holding_stops = 0;
    host_files_step_end();
  }
}

const ProcessPart kProcess{linux_machine_exit, linux_largest_free_block, linux_step};
}  // namespace

MachineParts linux_machine_parts() {
  return MachineParts{&linux_clock(), &linux_keyboard(), &host_files(), &linux_serial(), &kProcess, &linux_log(),
                      linux_console_viewer(), &linux_console_share()};
}

void machine_use_linux() {
  console_reset();
  machine_install(linux_machine_parts());
  // The handlers first: from the moment the terminal is made raw, every way
  // out puts it back.
  struct sigaction found{};
  sigaction(SIGHUP, nullptr, &found);
  hangup_ignored_at_exec = found.sa_handler == SIG_IGN;
  for (int sig : kEndingSignals) catch_signal(sig);
  machine_on_shutdown(host_files_remove_pending_temp);
  machine_on_shutdown(host_files_undo_step);
  linux_console_start();
  linux_keyboard_start();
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

void linux_serve_stop() {
  if (holding_stops) return;
  if (int sig = stop_pending) {
    alarm(0);
    on_ending_signal(sig);
  }
}

void linux_serve_hangup() {
  if (holding_stops) return;
  linux_serve_stop();
  if (!hangup_pending) return;
  hangup_pending = 0;
  if (linux_serial_line_gone()) return;
  on_ending_signal(SIGHUP);
}

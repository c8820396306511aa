// The machine's log: the dispatch to the Linux or virtual form, the end
// report registered by the kit, and the notes machine parts leave.

#include "machine/log.h"

#include <csignal>
#include <cstdio>

#include "machine/parts.h"

namespace {
LogEndReport end_report = nullptr;
bool end_reported = false;
LogWarningReport warning_report = nullptr;

// Fixed room, so noting a failure never allocates (a signal may end the
// door right after).
char failure_what[512];
char failure_text[160];
bool failure_noted = false;
}  // namespace

std::string log_setting() { return machine_log().setting(); }
bool log_system(LogPriority priority, std::string_view record) { return machine_log().system(priority, record); }
std::string log_time_stamp() { return machine_log().time_stamp(); }
long log_process_id() { return machine_log().process_id(); }
void log_standard_error(std::string_view line) { machine_log().standard_error(line); }

// Registering also re-arms the report: after an end has been reported, a new registration lets
// log_report_end run once more.
void log_on_end(LogEndReport report) {
  end_report = report;
  end_reported = false;
}

// The full code is kept beside the low byte a parent process sees: -1 gives status 255, and 256
// gives 0.
ProcessEnd log_end_of_exit(int code) { return ProcessEnd{EndReason::Exit, code, code & 0xFF, ""}; }

ProcessEnd log_end_of_signal(int sig) {
  // Starts as a crash, and the cases change only what differs: signal 11 (SIGSEGV) keeps Crash
  // with status 139, while 15 (SIGTERM) becomes StopRequest with 143.
  ProcessEnd end{EndReason::Crash, 0, 128 + sig, "signal"};
  switch (sig) {
    case SIGHUP: end.reason = EndReason::HangUp; end.signal = "SIGHUP"; break;
    case SIGINT: end.reason = EndReason::StopRequest; end.signal = "SIGINT"; break;
    case SIGQUIT: end.reason = EndReason::StopRequest; end.signal = "SIGQUIT"; break;
    case SIGTERM: end.reason = EndReason::StopRequest; end.signal = "SIGTERM"; break;
    case SIGABRT: end.signal = "SIGABRT"; break;
    case SIGSEGV: end.signal = "SIGSEGV"; break;
    case SIGBUS: end.signal = "SIGBUS"; break;
    case SIGFPE: end.signal = "SIGFPE"; break;
    case SIGILL: end.signal = "SIGILL"; break;
    default: break;
  }
  return end;
}

void log_report_end(const ProcessEnd& end) {
  if (end_reported || !end_report) return;
  // Set before the call, so a crash inside the report that leads back here returns at once instead
  // of running it again.
  end_reported = true;
  end_report(end);
}

void log_note_failure(std::string_view what, std::string_view error_text) {
  // The precision is needed because a string_view need not end in a null; text beyond 511 bytes is
  // cut off.
  std::snprintf(failure_what, sizeof failure_what, "%.*s", static_cast<int>(what.size()), what.data());
  std::snprintf(failure_text, sizeof failure_text, "%.*s", static_cast<int>(error_text.size()),
                error_text.data());
  failure_noted = true;
}

std::string log_noted_failure() {
  if (!failure_noted) return {};
  return std::string(failure_what) + ": " + failure_text;
}

void log_forget_failure() {
  // The texts stay in their buffers; the flag alone decides whether log_noted_failure returns
  // them.
  failure_noted = false;
}

void log_on_warning(LogWarningReport report) { warning_report = report; }

void log_warning(std::string_view sentence, std::string_view fields) {
  // A warning raised before a routine is registered is dropped, not queued.
  if (warning_report) warning_report(sentence, fields);
}

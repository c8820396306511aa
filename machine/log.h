// The machine's log: the system log that the door's record of each call may
// go to, the sysop's choice of where it goes, the copy of a start-up failure
// on standard error, and the hand-over of that record on every way out of
// the process. The record itself is the kit's (doorkit/call_record.h); the
// machine only carries it, and carries the few facts that only the machine
// knows: why a file was refused or a run-time error ended the door, and what
// a line cannot do.
//
// On Linux the system log is the local syslog socket, /dev/log, written as
// syslog(3) writes it (ident "zembo", facility user, with the pid). The
// datagram is sent directly rather than through syslog(3) because the record
// of a door ended by a crash is written in the signal handler, where
// syslog(3) may not be called. (The tests of the real binary serve a socket
// of their own in its place, through a preload library of the test rig.)
//
// On the virtual machine, records sent to the system log are kept in memory
// for the test to read (machine/virtual/virtual_log.h).
//
// Threads and signals: the end's report (log_report_end, and the system log
// it writes to) runs in the signal handler of a crash, and so do
// log_end_of_exit and log_end_of_signal; every other routine
// is for the door's one thread, and the carrier watcher's thread calls none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class LogPriority : std::uint8_t { Notice, Warning };

/// Where the sysop wants the records: ZEMBO_LOG on Linux, "" when it is
/// unset; on the virtual machine whatever the test set ("" after a reset).
std::string log_setting();

/// Sends one record (a line, without its end) to the system log. False when
/// no system log took it.
bool log_system(LogPriority priority, std::string_view record);

/// The local time now in ISO 8601 with its offset from UTC, to the second:
/// "2026-12-22T07:04:05+01:00".
std::string log_time_stamp();

/// The process id the records name.
long log_process_id();

/// Copies a start-up failure's line to standard error, so the BBS's own log
/// catches it: not when standard error is closed or is the modem line.
void log_standard_error(std::string_view line);

/// Why the process ends, as the machine tells it: the kit sees no signal
/// numbers.
enum class EndReason : std::uint8_t {
  Exit,         ///< the door ended itself, with an exit code
  HangUp,       ///< SIGHUP that did not take the line with it (kill, the sysop's terminal)
  StopRequest,  ///< SIGTERM, SIGINT or SIGQUIT
  Crash,        ///< any other ending signal (SIGSEGV, SIGABRT, ...)
};

/// The end of the process. Plain values and a static text, so a signal
/// handler can make one and hand it over without allocating.
struct ProcessEnd {
  EndReason reason = EndReason::Exit;
  int code = 0;             ///< the exit code of an Exit; 0 otherwise
  int status = 0;           ///< what the BBS sees: code & 0xFF, or 128 + the signal
  const char* signal = "";  ///< the signal's name ("SIGTERM", "signal" for one without); "" for an Exit
};

/// An end by exit code.
ProcessEnd log_end_of_exit(int code);
/// An end of signal sig: its reason, status and name.
ProcessEnd log_end_of_signal(int sig);

/// The process is ending. The kit registers one routine, which writes the
/// record of the call; the machine calls it once, after the terminal and
/// the line have been put back.
using LogEndReport = void (*)(const ProcessEnd& end);
void log_on_end(LogEndReport report);
/// Runs the registered report once per process (later calls do nothing).
void log_report_end(const ProcessEnd& end);

/// The cause of the latest failure the machine ended the door on or a file
/// refused, in the sysop's words: what failed (a file, the place of a
/// run-time error) and the system's own error text. The kit names it as the
/// cause in the record of a run that ended on a run-time error. (A port's
/// refusal is serial_init's own value.)
void log_note_failure(std::string_view what, std::string_view error_text);
/// "WHAT: ERROR TEXT"; "" when none.
std::string log_noted_failure();
void log_forget_failure();

/// A machine part's warning worth the sysop's attention (a line that cannot
/// report a carrier, a file system without locks): handed to the routine the
/// kit registered, which writes it once per run in the record's form.
/// fields are further key=value pairs, already in the record's form.
using LogWarningReport = void (*)(std::string_view sentence, std::string_view fields);
void log_on_warning(LogWarningReport report);
void log_warning(std::string_view sentence, std::string_view fields = {});

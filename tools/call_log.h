// Reading the door's call log back, for zembo-report: the lines of ZEMBO_LOG
// files (an ISO 8601 time stamp, then the record), of system-log files and
// journalctl's output (the lines whose tag is zembo, in rsyslog's
// traditional "Dec 22 06:40:12 host zembo[4711]:" form, its ISO 8601 form,
// RFC 5424's "<13>1 2026-12-22T06:40:12Z host zembo 4711 - -", with or
// without the priority), and bare records without a time (journalctl -o
// cat). Each record's text goes through the writer's own format
// (doorkit/record_format.h). Files may be gzip'd (a rotated zembo.log.2.gz)
// or not, whatever their name; "-" is standard input.
//
// Nothing in a log is fatal: a line that holds no record, or one cut short,
// is kept as a problem with its file and line number; other programs' lines
// in a system log are counted and passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/record_format.h"

/// One record read from the log: a call's, or a warning (event=warning).
struct LogRecord {
  std::size_t source = 0;  ///< index into CallLog::sources
  std::size_t line = 0;    ///< counted from 1 in its source
  bool timed = false;      ///< false for a bare record (journalctl -o cat)
  std::int64_t time = 0;   ///< seconds since the epoch, when timed
  RecordText text;
};

/// A line that looked like the door's but could not be read.
struct LogProblem {
  std::size_t source = 0;
  std::size_t line = 0;
  std::string what;  ///< "cut short", "not a record", ...
};

struct CallLog {
  std::vector<std::string> sources;  ///< the names the records come from, in the order read
  std::vector<LogRecord> records;    ///< in the order read
  std::vector<LogProblem> problems;
  std::size_t other_lines = 0;       ///< other programs' lines in a system log
};

enum class LogLine : unsigned char {
  Record,   ///< out holds the record
  Blank,    ///< an empty line or journalctl's own ("-- Boot ... --")
  Other,    ///< another program's line in a system log
  Problem,  ///< *problem says what is wrong with it
};

/// Reads one line (without its line end). now (seconds since the epoch)
/// gives the year of a time stamp that has none.
LogLine call_log_line(std::string_view line, std::int64_t now, LogRecord* out, std::string* problem);

/// Reads every line of text as the source named name.
void call_log_read_text(CallLog* log, std::string_view name, std::string_view text, std::int64_t now);

/// Reads the file at path ("-": standard input), gzip'd or not. False, with
/// *error the system's reason, when it cannot be opened or read to its end;
/// what was read before a failure stays in log.
bool call_log_read_file(CallLog* log, const std::string& path, std::int64_t now, std::string* error);

/// A local date and time ("2026-12-22 06:40:12", or parts of it) or an ISO
/// 8601 one with its offset, as seconds since the epoch. *used is how many
/// characters it took. False when text does not begin with one.
bool call_log_parse_time(std::string_view text, std::int64_t now, std::int64_t* epoch, std::size_t* used);

/// Seconds since the epoch of a local date and time; and back.
std::int64_t call_log_local_epoch(int year, int month, int day, int hour, int minute, int second);
struct LocalTime {
  int year, month, day, hour, minute, second, weekday, offset_seconds;
};
LocalTime call_log_local_time(std::int64_t epoch);
/// "2026-12-22T06:40:12+01:00" for epoch in local time.
std::string call_log_iso_time(std::int64_t epoch);

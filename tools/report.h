// What zembo-report makes of a call log (tools/call_log.h): the screen a
// sysop reads in the morning (the period, the counts by outcome and node, a
// chart of the last 14 days, who was verified, who failed and what the
// modem said, the door's warnings, and the lines that could not be read),
// and the records one by one as CSV or JSON lines for scripts. The screen
// is composed in code page 437 and shown through the terminal's glyph
// table, so a name holds no byte the terminal would take as a command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/linux/terminal/charset.h"
#include "tools/call_log.h"

/// Which records the report covers, and how it is laid out.
struct ReportOptions {
  std::int64_t now = 0;         ///< seconds since the epoch: the chart's last day
  bool since_set = false;
  std::int64_t since = 0;       ///< the first second covered
  bool until_set = false;
  std::int64_t until = 0;       ///< the first second no longer covered
  long node = -1;               ///< -1: every node
  std::string outcome;          ///< "": every record; else calls with this outcome
  int columns = 80;             ///< the screen's width
  int rows = 0;                 ///< the screen's height; 0: no limit (not a terminal)
  const GlyphTable* glyphs = nullptr;  ///< how the terminal shows code page 437
};

/// The days the chart shows, and what --since and --until take.
constexpr int kReportDays = 14;

/// The moment text names: "today", "yesterday", "2026-12-22" or
/// "2026-12-22 06:40" (local time; "T" may stand for the blank). A date
/// alone is its first second, or for the end of a period (until) the first
/// second of the day after, so the day itself is covered. False when text
/// is none of these.
bool report_parse_when(std::string_view text, std::int64_t now, bool until, std::int64_t* when);

/// True when name is an outcome the door writes.
bool report_known_outcome(std::string_view name);
/// The outcome names the door writes, comma-separated, for messages.
std::string report_outcome_names();

/// The screen: lines of at most options.columns columns; where rows is
/// known, the lists of calls and warnings are shortened (to one entry each
/// at the least) so that it fits, a row left for the shell's prompt.
std::string report_screen(const CallLog& log, const ReportOptions& options);
/// One line per record chosen, after a header line: the time, the place it
/// was read, the sentence and every field this version writes; texts in
/// UTF-8.
std::string report_csv(const CallLog& log, const ReportOptions& options);
/// One JSON object per line for each record chosen: "time" (null when the
/// log gave none), "source" (file:line), "sentence", then each field as a
/// string, unknown ones included; texts in UTF-8.
std::string report_json(const CallLog& log, const ReportOptions& options);

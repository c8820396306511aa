// What the report's screen and its CSV and JSON writers share: the records
// the options choose, and what one record holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_log.h"
#include "tools/report.h"

namespace report_records {

/// The value of key in r, "" when r has none.
std::string_view field(const LogRecord& r, std::string_view key);
/// True when r is one of the door's warnings, not a call.
bool is_event(const LogRecord& r);
/// The records the options choose, oldest first (the log's own order where
/// it gives no time); how many a time filter left out for having none.
std::vector<const LogRecord*> chosen(const CallLog& log, const ReportOptions& o, std::size_t* untimed_left_out);
/// Where a record was read: the file, a colon and its line.
std::string source_of(const CallLog& log, std::size_t source, std::size_t line);

}  // namespace report_records

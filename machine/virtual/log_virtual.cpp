// The test machine's log: records and standard error kept in memory.

#include <cstdio>

#include "machine/virtual/virtual_log.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {
// Keeps the log's state in three variables, so a test can read back what the door logged. The
// door's side runs through the LogPart table returned at the end, whose functions append to the
// variables or read the setting; the vlog_ functions are the test's side. vlog_reset empties all
// three.
std::string setting;
std::vector<VirtualLogRecord> records;
std::string standard_error;
}  // namespace

void vlog_reset() {
  setting.clear();
  records.clear();
  standard_error.clear();
}

void vlog_set_setting(std::string_view value) { setting = std::string(value); }
const std::vector<VirtualLogRecord>& vlog_records() { return records; }
const std::string& vlog_standard_error() { return standard_error; }

namespace {

std::string virtual_log_setting() { return setting; }

bool virtual_log_system(LogPriority priority, std::string_view record) {
  records.push_back({priority, std::string(record)});
  return true;
}

// The virtual clock's time on a fixed day, in UTC.
std::string virtual_log_time_stamp() {
  // At 3725000 ms this is 3725 seconds, stamped 01:02:05. Hours wrap at 24 while the date stays,
  // so 25 hours reads 01:00:00 of the same day.
  std::uint64_t seconds = vclock_now() / 1000;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "2000-01-01T%02u:%02u:%02u+00:00",
                static_cast<unsigned>(seconds / 3600 % 24), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  return stamp;
}

long virtual_log_process_id() { return kVirtualProcessId; }

void virtual_log_standard_error(std::string_view line) {
  standard_error += line;
  standard_error += '\n';
}

}  // namespace

const LogPart& virtual_log() {
  static const LogPart part{virtual_log_setting, virtual_log_system, virtual_log_time_stamp,
                            virtual_log_process_id, virtual_log_standard_error};
  return part;
}

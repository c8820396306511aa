// The test machine's log: what the door sent to the system log and to
// standard error, kept for the test to read, and the ZEMBO_LOG setting the
// test chooses. All of it is reset with the virtual machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/log.h"

struct VirtualLogRecord {
  LogPriority priority;
  std::string text;
};

/// What log_setting reports ("" after a reset: the system log).
void vlog_set_setting(std::string_view setting);
/// Records sent to the system log, oldest first.
const std::vector<VirtualLogRecord>& vlog_records();
/// Everything written to standard error, each line ended by "\n".
const std::string& vlog_standard_error();
/// The pid log_process_id reports on the virtual machine.
constexpr long kVirtualProcessId = 4242;

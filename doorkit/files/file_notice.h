// The door's file troubles that do not end it, told to the sysop: one line
// on the local console each, and a warning in the call's log.
#pragma once

#include <string_view>

/// A drop file that could not be written back: the line names the file
/// and gives the system's reason ("Permission denied").
void notice_write_back_failed(std::string_view path, std::string_view cause);

/// A validation line that could not be written: the line on the local
/// console names the file and the system's reason, and the record of the
/// call says so (validation=failed); the caller is told nothing.
void notice_validation_not_written(std::string_view path, std::string_view cause);

// The one file trouble the shared-file routines themselves tell: a file
// system that cannot lock. Told on the local console and through the
// machine's warning (machine/log.h), which the record of the call takes in,
// so these routines, which the record itself writes through, never call it.
#pragma once

#include <string>
#include <string_view>

/// One line on the local console, flushed at once: the screen may be
/// cleared before anything else shows it.
void notice_console_line(const std::string& text);

/// Asks the machine whether a file was just opened without its lock because
/// the file system cannot lock, and if so says it (once in the process).
void notice_if_unlocked(std::string_view path);

// Telling the sysop of a file trouble the door lives through: a console line
// and a warning in the call log.

#include "doorkit/files/file_notice.h"

#include <string>

#include "machine/console.h"
#include "machine/files.h"
#include "machine/machine.h"

namespace {
// Flushed at once: the screen may be cleared before anything else shows it.
void console_line(const std::string& text) {
  if (int error = console_write_text(text + "\r\n")) fail_checked_io(error, "console");
  console_flush();
}

/// The call's log gets the same news as a warning.
void log_warning(std::string_view event, std::string_view detail) {
  // The log record of the call is kept by doorkit/call_record.h; until it
  // is part of the kit the console line is the only account.
  (void)event;
  (void)detail;
}
}  // namespace

void notice_write_back_failed(std::string_view path, std::string_view cause) {
  console_line("Cannot write back \"" + std::string(path) + "\": " + std::string(cause) + ".");
  log_warning("writeback=failed", cause);
}

void notice_if_unlocked(std::string_view path) {
  if (!files_take_no_locking_notice()) return;
  console_line("No file locking here: \"" + std::string(path) + "\" and the files after it are used unlocked.");
  log_warning("file locking unavailable", path);
}

// A file system without locks, told to the sysop.
#include "doorkit/files/lock_notice.h"

#include "doorkit/record_format.h"
#include "machine/console.h"
#include "machine/files.h"
#include "machine/log.h"
#include "machine/machine.h"

void notice_console_line(const std::string& text) {
  // The caller gets no result to check: a failed console write goes straight to fail_checked_io.
  if (int error = console_write_text(text + "\r\n")) fail_checked_io(error, "console");
  console_flush();
}

void notice_if_unlocked(std::string_view path) {
  // open_shared_text comes here twice for one successful open, from open_text_attempt and then
  // open_with_retry; this test keeps the second call silent.
  if (!files_take_no_locking_notice()) return;
  notice_console_line("No file locking here: \"" + std::string(path) + "\" and the files after it are used unlocked.");
  std::string fields;
  record_append_field(fields, "file", path);
  log_warning("the file system cannot lock; files are used without locks", fields);
}

// Telling the sysop of a file trouble the door lives through: a console line
// and a warning in the call log.

#include "doorkit/files/file_notice.h"

#include <string>

#include "doorkit/call_record.h"
#include "machine/console.h"
#include "machine/files.h"
#include "machine/machine.h"

namespace {
void console_line(const std::string& text) {
  if (int error = console_write_text(text + "\r\n")) fail_checked_io(error, "console");
}
}  // namespace

void notice_write_back_failed(std::string_view path, std::string_view cause) {
  console_line("Cannot write back \"" + std::string(path) + "\": " + std::string(cause) + ".");
  call_record_set("writeback", "failed");
  call_record_set("writeback_cause", cause);
  call_record_warning("The drop file could not be written back.",
                      call_record_field("drop", path) + call_record_field("cause", cause));
}

void notice_if_unlocked(std::string_view path) {
  if (!files_take_no_locking_notice()) return;
  console_line("No file locking here: \"" + std::string(path) + "\" and the files after it are used unlocked.");
  call_record_warning("No file locking here: the files are used unlocked.", call_record_field("file", path));
}

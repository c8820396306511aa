// The door's file troubles that do not end it: one line on the local console
// and an entry in the record of the call (doorkit/call_record.h).
#include "doorkit/files/file_notice.h"

#include <string>

#include "doorkit/call_record.h"
#include "doorkit/files/lock_notice.h"

void notice_write_back_failed(std::string_view path, std::string_view cause) {
  notice_console_line("Cannot write back \"" + std::string(path) + "\": " + std::string(cause) + ".");
  // The outcome stays what the dialogue gave; the record says the BBS did
  // not get the new level, and why.
  call_record_set("writeback", "failed");
  call_record_set("writeback_cause", std::string(path) + ": " + std::string(cause));
  call_record_warning("The drop file could not be written back.",
                      call_record_field("drop", path) + call_record_field("cause", cause));
}

void notice_validation_not_written(std::string_view path, std::string_view cause) {
  notice_console_line("Cannot write the validation line to \"" + std::string(path) + "\": " + std::string(cause) + ".");
  call_record_set("validation", "failed");
  call_record_set("validation_cause", std::string(path) + ": " + std::string(cause));
}

// Which kind of drop file a path names, told from the tail of its name in
// capitals; the file itself is opened, and written back, by the path as the
// BBS gave it, since Linux names are case-sensitive.
#include <string>

#include "doorkit/call_record.h"
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/session.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/local_notice.h"
#include "doorkit/text.h"

namespace {
/// The piece of text from start (1-based; below 1 counts as 1) of count
/// characters, compared with want.
bool piece_is(std::string_view text, long start, long count, std::string_view want) {
  return text_piece(text, start, count) == want;
}
}  // namespace

bool open_drop_file(std::string_view path) {
  door.drop_file_path = path;
  std::string_view given = door.drop_file_path.view();
  std::string why;
  if (!file_exists(given, &why)) {
    call_record_start_failed(given, why);
    fail_startup(kExitNoDropFile, "Cannot open \"" + std::string(given) + "\".");
  }

  std::string name = upper_case(given);
  long length = static_cast<long>(name.size());
  // DORINFOx.DEF with any x and any tail: the first 7 of the last 12.
  if (piece_is(name, length - 11, 7, "DORINFO"))
    read_dorinfo(given);
  else if (piece_is(name, length - 11, 12, "EXITINFO.BBS"))
    read_exitinfo(given);
  else if (piece_is(name, length - 7, 8, "DOOR.SYS"))
    read_door_sys(given);
  else {
    call_record_start_failed(given, "not a kind of drop file the door knows");
    fail_startup(kExitUnknownDropFile, "Unknown type of drop file.");
  }
  return true;
}

bool write_drop_file() {
  switch (door.drop_file_kind) {
    case DropFileKind::ExitInfo: return write_exitinfo();
    case DropFileKind::DoorSys: return write_door_sys();
    case DropFileKind::Dorinfo:
    case DropFileKind::None: return false;
  }
  return false;
}

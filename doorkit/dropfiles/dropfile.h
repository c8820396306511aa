// Drop files: which kind a path names, its reader, and the write-back.
// The kind is told from the upper-cased tail of the name; the file is opened
// and written back by the path as given. Write-backs replace the file whole
// or not at all, and keep every byte and line the door does not own.
#pragma once

#include <string_view>

/// Keeps path in door.drop_file_path and reads the drop file it names into
/// door. Ends the process with 1005 when the file does not exist, with 1006
/// when its kind cannot be told (each after a local line and 3000 ms); the
/// readers' checked reads may end it too. Returns true otherwise.
bool open_drop_file(std::string_view path);
/// Writes door back into the drop file that was read (EXITINFO.BBS or
/// DOOR.SYS); true when written. DORINFO files are never written.
bool write_drop_file();

/// Each reader fills door and sets door.drop_file_kind, or returns having
/// changed nothing when its file can't be opened. A number that isn't one
/// where a number must be ends the program with run-time error 106; an
/// EXITINFO.BBS shorter than its record with run-time error 100.
void read_dorinfo(std::string_view path);
void read_exitinfo(std::string_view path);
void read_door_sys(std::string_view path);

/// Rewrite door.drop_file_path; true when it was replaced. On false the old
/// file is whole and unchanged. write_exitinfo also sets door.exit_code to
/// 1008 when the record was read but could not be written.
bool write_exitinfo();
bool write_door_sys();

// Drop files: which kind a path names, its reader, and the write-back.
#pragma once

#include <string_view>

/// Reads the drop file at path into door; ends the process (1005, 1006)
/// when it does not exist or its kind cannot be told.
bool open_drop_file(std::string_view path);
/// Writes door back into the drop file that was read; true when written.
bool write_drop_file();

void read_dorinfo(std::string_view path);
void read_exitinfo(std::string_view path);
void read_door_sys(std::string_view path);
bool write_exitinfo();
bool write_door_sys();

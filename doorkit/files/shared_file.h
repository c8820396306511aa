// Files that other BBS nodes may hold open at the same moment. Opening goes
// through a retry schedule while access is denied: five immediate attempts,
// then a wait of 20 x n ms before attempt n, at most 51 attempts. Around the
// two open routines stand small ones that report their outcome as a boolean.
// Nothing here prints or ends the door, except that the line written by
// append_line_to_file is a checked write.
//
// Modes (one letter, either case): R opens an existing file at its start
// (text: for reading); W creates or truncates (text: for writing); A opens an
// existing file at its end (text: for appending, cutting a trailing Ctrl-Z);
// X creates the file when missing, then acts as A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/files.h"

/// A record-file variable: the file, its record size, and whether it is open.
struct SharedFile {
  MachineFile file;
  std::uint16_t record_size = 1;
  bool open = false;
};

/// A text-file variable, with the read or write buffer it needs.
struct TextFile {
  MachineFile file;
  bool open = false;
  bool writing = false;
  std::string name;            ///< for the place of a failure report
  std::string buffer;          ///< bytes read ahead, or bytes not yet written
  std::size_t pos = 0;         ///< next unread byte of buffer
  bool at_end_of_data = false; ///< the file's end or a Ctrl-Z has been reached
};

bool open_shared_file(SharedFile& f, std::string_view name, char mode, std::uint16_t record_size);
bool open_shared_text(TextFile& f, std::string_view name, char mode);
/// True when the file can be opened, and also when access to it is denied.
bool file_exists(std::string_view name);
bool close_shared_file(SharedFile& f);
bool close_shared_text(TextFile& f);
bool create_empty_file(std::string_view name);
/// Appends line and CR LF, creating the file when missing.
bool append_line_to_file(std::string_view name, std::string_view line);

/// Checked record I/O: a failure (a short read is error 100) ends the
/// program with the run-time error report naming place.
void read_record_bytes(SharedFile& f, void* buffer, std::size_t count, const char* place);
void write_record_bytes(SharedFile& f, const void* buffer, std::size_t count, const char* place);

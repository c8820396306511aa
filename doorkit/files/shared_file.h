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
// X creates the file when missing, then acts as A. Any other letter fails
// at once.
//
// Sharing: record files opened with R or A follow door.record_file_mode
// (doorkit/session.h; 42h is read/write, deny none: no lock at all), except
// that R opens for reading alone a file the door may read but not write. Text
// files opened with R take a shared lock; W, A and every create take an
// exclusive one. A lock held elsewhere is access denied, which the retry
// schedule waits out on the machine clock. The locks are advisory: an open
// that takes none (deny none) is never refused by another's lock, so record
// files opened R or A do not wait for a node that is writing a text file.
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
  std::string buffer;          ///< bytes read ahead (writes go straight to the file)
  std::size_t pos = 0;         ///< next unread byte of buffer
  std::uint64_t taken = 0;     ///< bytes read from the file so far
  bool at_end_of_data = false; ///< the file's end or a Ctrl-Z has been reached
};

/// True when the file is open. Whatever f held before is closed first. A
/// record size of 0 counts as 1. Only access denied is retried; every other
/// failure is false at once.
bool open_shared_file(SharedFile& f, std::string_view name, char mode, std::uint16_t record_size);
bool open_shared_text(TextFile& f, std::string_view name, char mode);
/// One open of a text file by mode, without the retry schedule, for the
/// checked opens: the I/O result (0 when f is open).
int open_text_attempt(TextFile& f, std::string_view name, char mode);
/// Closes f (closed afterwards either way): the I/O result, 103 when f was
/// not open.
int close_text_result(TextFile& f);

/// Opens an existing file to rewrite it, read/write with an exclusive lock,
/// through the retry schedule when retry is true, else once: the last I/O
/// result (0 when f is open).
int open_for_rewrite(MachineFile* f, std::string_view name, bool retry);

/// True when the file can be opened, and also when access to it is denied.
/// When it is false, *why (unless null) is the system's reason ("No such
/// file or directory", "Is a directory").
bool file_exists(std::string_view name, std::string* why = nullptr);
/// True when the close succeeded; f is closed afterwards either way.
bool close_shared_file(SharedFile& f);
bool close_shared_text(TextFile& f);
/// Creates the file or truncates it to empty, then closes it.
bool create_empty_file(std::string_view name);
/// Appends line (its first 255 characters) and CR LF, creating the file when
/// missing. The write is checked; false when the open or the close fails.
bool append_line_to_file(std::string_view name, std::string_view line);
/// The same inside a step of machine_step_begin (machine/machine.h), with
/// the file left open and locked in f and the line held by the step
/// (files_hold_appended): an end of the door before the step is done cuts
/// it away again. The caller closes f after machine_step_end. False (f
/// closed, *why the system's reason) when the file cannot be opened.
bool append_line_held(TextFile& f, std::string_view name, std::string_view line, std::string* why);

/// Appends line and a lone LF to the sysop's log file, creating it (mode
/// 0640 less the umask) when missing, under the same lock and retry schedule
/// as the validation log, so lines from several nodes never mix. The file is
/// a file of bytes: no end-of-file mark is looked for and nothing in it is
/// ever cut. Only a file the door can trust is written (files_open_append:
/// not a link, not another user's, not writable by all), and the line goes
/// in whole, in one write, or not at all. Not checked, and the line is not
/// shortened: false when the open, the write or the close fails, with *why
/// (when given) the reason ("a symbolic link", "No space left on device").
bool append_log_line(std::string_view name, std::string_view line, std::string* why = nullptr);

/// Checked record I/O: a failure (a short read is error 100) ends the
/// program with the run-time error report naming place.
void read_record_bytes(SharedFile& f, void* buffer, std::size_t count, const char* place);
void write_record_bytes(SharedFile& f, const void* buffer, std::size_t count, const char* place);

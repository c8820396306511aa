// Faults for the virtual machine's files. The files themselves are real
// (tests put them in temporary directories); on top of them a test can make
// a path refuse access for a while, as if another node held it, make a
// directory refuse new entries, or make the disk fill up. Paths are compared
// after making them absolute and lexically normal. machine_use_virtual()
// clears every fault and count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/virtual/virtual_machine.h"

/// Every open or create of path (files_open, files_create, whatever the
/// sharing) is access denied (5) while the virtual clock is before until_ms,
/// as when another process holds it in a denying mode. kNever: for good.
void vfiles_deny_until(std::string_view path, std::uint64_t until_ms);

/// path is a file whose permissions do not let the door write it (the BBS's
/// 0644 DOOR.SYS, a 0444 file): files_may_write answers access denied (5,
/// "Permission denied"), and so does every open of it for writing, as long
/// as the test lasts; opens for reading go through.
void vfiles_refuse_writing(std::string_view path);

/// New entries in directory dir fail with error (5 by default): creating a
/// file that does not exist yet, a temporary file, renaming into dir, and
/// removing from it. Existing files there can still be opened and truncated,
/// as in a directory the door may not write.
void vfiles_refuse_new_entries(std::string_view dir, int error = 5);

/// The next bytes_left bytes written (to any file) go to the disk; the write
/// that would pass them stores what fits and fails with 101, and so does
/// every later write (an append, files_append, stores nothing: the machine
/// undoes it). kNever lifts the limit.
void vfiles_fail_writes_after(std::uint64_t bytes_left);

/// Every files_copy_mode_and_owner fails with the system's error err (the
/// door's number for it, and its text), leaving the file it was to change
/// as it was: a file system that takes no extended attributes (ENOTSUP), or
/// a set-up that refuses the owner or the mode. 0 lifts it.
void vfiles_fail_attribute_copies(int err);

/// Opens and creates of path so far (refused ones included), and the virtual
/// time of each.
std::uint32_t vfiles_open_attempts(std::string_view path);
std::vector<std::uint64_t> vfiles_open_attempt_times(std::string_view path);

/// The file operations so far that a crash-safe rewrite orders, one entry
/// each, in order: "create-temp PATH", "write PATH", "sync PATH" and
/// "rename FROM TO" (successful ones; writes and syncs whatever their result).
std::vector<std::string> vfiles_operations();

/// Clears every fault and count (done by machine_use_virtual).
void vfiles_reset();

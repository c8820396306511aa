// The pieces of the Linux file system part that its files share: errno
// turned into the door's error numbers (and kept with its text as the
// failure of the file the routine was given),
// the lock and the open every open shares, and the routines the part table
// in files_linux.cpp names. Nothing outside machine/linux/files includes it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/files.h"

namespace linux_files {

/// The door's error number for errno now.
int error_now();
/// The same, kept with its text as f's failure.
int fail_now(MachineFile* f);
/// f's failure for a routine that needs f open (103) or closed (6).
int fail_not_open(MachineFile* f);
int fail_still_open(MachineFile* f);

std::string c_path(std::string_view path);
/// dir, or "." for "".
std::string directory_or_current(std::string_view dir);

/// Takes the lock that sharing asks for on the whole file, without waiting.
/// A refusal is f's failure.
int take_lock(MachineFile* f, int fd, FileSharing sharing);
/// open(2) that never waits and never takes a terminal; *fd is -1 on
/// failure, which is f's.
int open_fd(MachineFile* f, const std::string& path, int flags, mode_t mode, int* fd);
/// Checks the kind of file, takes the lock and fills f; closes fd on failure.
int finish_open(MachineFile* f, int fd, std::string_view path, FileSharing sharing);

/// The held bytes of a step go with their descriptor's close.
void forget_held(int fd);

// The append to the sysop's log (files_append_linux.cpp).
IoStatus host_files_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions);
IoStatus host_files_append(MachineFile* f, const void* buffer, std::size_t count);

// The crash-safe replace (files_replace_linux.cpp).
int host_files_create_temp(MachineFile* f, std::string_view dir);
int host_files_rename(std::string_view from, std::string_view to);
int host_files_remove(std::string_view path);
bool host_files_replacement_stands_in(MachineFile* f);
int host_files_copy_mode_and_owner(MachineFile* f, std::string_view from_path);

}  // namespace linux_files

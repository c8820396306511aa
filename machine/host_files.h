// The host's file system: the real forms of the file routines, with the
// contracts of machine/files.h (sharing modes as POSIX record locks, errno
// turned into the door's error numbers). The Linux machine's files are
// these; the virtual machine's files run on them too, with the faults a test
// injects on top.
//
// Threads and signals: the routines marked "Safe in a signal handler" run in
// the shutdown steps; the rest are for the door's one thread, and the
// carrier watcher's thread calls none of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/parts.h"

/// The host's files as the machine's files part.
const FilesPart& host_files();

/// True when path names an existing entry (a link that leads nowhere too).
bool host_files_entry_exists(std::string_view path);

/// Removes the temporary file of a write-back that did not finish (the
/// Linux machine's shutdown step). Safe in a signal handler.
void host_files_remove_pending_temp();

/// The step of machine_step_begin, as the files see it: begun, held bytes
/// of one open file (its descriptor, and the size to cut it back to), done
/// at the rename of a write-back's temporary file or at its end.
void host_files_step_begin();
void host_files_step_end();
bool host_files_step_pending();
void host_files_hold_appended(int fd, std::uint64_t size);
/// Cuts the held bytes away when the step is not done (a shutdown step of
/// both machines). Safe in a signal handler.
void host_files_undo_step();

/// Makes status f's failure and returns its number (a fault the virtual
/// machine injects, or one the host's files met).
int host_files_fail(MachineFile* f, IoStatus status);

/// Arms the no-locking notice again (the virtual machine's reset).
void host_files_reset_notices();

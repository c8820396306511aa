// The host's file system: the real forms of the file routines, with the
// contracts of machine/files.h (sharing modes as POSIX record locks, errno
// turned into the door's error numbers). The Linux machine's files are
// these; the virtual machine's files run on them too, with the faults a test
// injects on top.
#pragma once

#include <string_view>

#include "machine/parts.h"

/// The host's files as the machine's files part.
const FilesPart& host_files();

/// True when path names an existing entry (a link that leads nowhere too).
bool host_files_entry_exists(std::string_view path);

/// Removes the temporary file of a write-back that did not finish (the
/// Linux machine's shutdown step). Safe in a signal handler.
void host_files_remove_pending_temp();

/// Makes err the last failure's reason (a fault the virtual machine injects).
void host_files_note_errno(int err);

/// Arms the no-locking notice again and forgets the last failure (the
/// virtual machine's reset).
void host_files_reset_notices();

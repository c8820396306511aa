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

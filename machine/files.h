// The machine's files: open, create, read, write and close, with the DOS
// sharing modes as POSIX record locks, and the few directory operations a
// crash-safe rewrite needs (a unique temporary file, rename over, remove).
// Every routine returns the door's I/O error number (machine/io_error.h),
// 0 on success; errno never leaves this layer. A routine on an open file
// that fails also leaves its number and text in the file's failed.
//
// Only regular files are opened: a directory, FIFO, device or socket is
// refused with 17 (not a file), before it is opened where that can be told,
// and no open ever waits (a FIFO nobody writes) or takes a terminal.
//
// Sharing: DenyNone takes no lock. Shared takes a read lock on the whole
// file, Exclusive a write lock, both without waiting: a conflicting lock held
// through another open (another process, or another open of the same file in
// this one) is access denied (5). Locks are open file description locks where
// the kernel has them (F_OFD_SETLK), else process locks (F_SETLK); both are
// advisory, hold across NFS, and go with the close. A file system that
// cannot lock at all (ENOLCK, EOPNOTSUPP: NFS without its lock daemon) gets
// the file opened without a lock, as a machine without file sharing would,
// and files_take_no_locking_notice tells the door so.
//
// On the virtual machine the data live in the real file system (tests use
// temporary directories), through the host files of machine/host_files.h,
// and the faults of machine/virtual/virtual_files.h can be injected on top.
//
// Threads and signals: for the door's one thread. The carrier watcher's
// thread calls none of these; a signal handler reaches them only through
// the ending steps of a crash or of a stop not served in time, which an
// alarm bounds (machine/linux/process/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/io_error.h"

enum class FileAccess : std::uint8_t { Read, ReadWrite };
enum class FileSharing : std::uint8_t { DenyNone, Shared, Exclusive };

/// An open file. A closed record may be opened again, and opening or
/// creating into a record that is still open is refused (6).
struct MachineFile {
  int fd = -1;       ///< the machine's own handle: -1 when closed; ask files_is_open
  std::string path;  ///< as it was opened or created
  /// The last failure of a routine on this file (an open or create into it
  /// included), with the system's text ("Permission denied", "No space left
  /// on device", "Not a regular file"); ok while none has failed since it
  /// was last opened.
  IoStatus failed;
};

/// True between a successful open or create and the close.
bool files_is_open(const MachineFile* f);

/// Opens an existing file. Errors: 2 missing, 3 a directory on the path is
/// missing or not a directory, 5 no permission or a conflicting lock, 17 the
/// path is a directory. On failure f stays closed.
int files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing);

/// Creates the file, or truncates an existing one to empty, open for reading
/// and writing. The lock is taken before the truncation, so a file that is
/// locked elsewhere is refused (5) and left as it was. New files get mode
/// 0666 less the umask.
int files_create(MachineFile* f, std::string_view path, FileSharing sharing);

/// Opens the file for reading and writing, creating it when it does not
/// exist yet; an existing file is never emptied, so a file that another
/// process created a moment ago keeps what it wrote. A symbolic link that
/// leads to no file yet gets its target created. A new file gets
/// permissions (0666 unless given) less the umask.
int files_open_or_create(MachineFile* f, std::string_view path, FileSharing sharing,
                         unsigned permissions = 0666);

/// Opens the sysop's log file to append to, creating it (permissions less
/// the umask) when it is missing, with the lock sharing asks for. Only a file
/// the door can trust with what it writes is opened: path itself a regular
/// file (a symbolic link is refused even when it leads to one, and a device
/// or FIFO is never opened), owned by the process's effective user or root,
/// writable by nobody but its owner and group, and with no other name (a
/// hard link). A refusal is 12, and the status's text says why ("a
/// symbolic link", "owned by another user (uid 1001)", "writable by every
/// user (mode 0666)"); so is a file or directory the door may not write
/// ("Permission denied"), which no wait would change. Only a lock held
/// elsewhere is 5, as for files_open. Every failure carries the system's
/// text, or the door's reason.
IoStatus files_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions);

/// Appends count bytes to a file opened by files_open_append in one write at
/// its end, or fails and leaves the file as it was: a write that took only
/// part of them (a full file system, a file-size limit) is undone by cutting
/// the file back to where that write began (101, the text "No space left on
/// device" or "File too large").
IoStatus files_append(MachineFile* f, const void* buffer, std::size_t count);

/// Creates a new file with a unique name (.zembo-XXXXXXXXXX.tmp) in
/// directory dir (mode 0600, never replacing anything), open for reading and
/// writing with an exclusive lock; f->path is its full name. "" means the
/// current directory. Until it is renamed or removed, the file is removed on
/// every way out of the process, an ending signal included.
int files_create_temp(MachineFile* f, std::string_view dir);

/// Ok when the process may open the existing file at path for writing, by
/// its effective user and groups; else the error (5 when it may not) with
/// the system's text.
IoStatus files_may_write(std::string_view path);

/// What files_open of path for reading and writing would answer, found
/// without opening the file, so nothing that watches it sees an open: 0, 2
/// or 3 for a missing file or directory, 5 when the permissions or a
/// read-only file system refuse it, 17 for anything but a regular file
/// ("Is a directory", "not a regular file"), each with the system's text.
/// Locks are not looked at (as for an open that shares without one).
IoStatus files_may_open(std::string_view path);

/// True when a new file the process makes, renamed over the open file f,
/// can stand in for it unchanged: f has no other name (a hard link would
/// keep the old contents), and the new file can be given f's owner and
/// group (the process is root, or it owns f and is a member of f's group).
bool files_replacement_stands_in(MachineFile* f);

/// True once in the life of the process (the first time it is asked after
/// it happened): a file was opened without the lock its sharing asked for,
/// because the file system cannot lock.
bool files_take_no_locking_notice();

/// Reads up to count bytes at the current position; *got is how many came
/// (fewer only at the end of the file, 0 there).
int files_read(MachineFile* f, void* buffer, std::size_t count, std::size_t* got);

/// Writes all count bytes at the current position, or fails (101 disk full).
/// After a failure some of the bytes may have been written.
int files_write(MachineFile* f, const void* buffer, std::size_t count);

/// Moves the position to offset bytes from the start.
int files_seek(MachineFile* f, std::uint64_t offset);
int files_size(MachineFile* f, std::uint64_t* size);
/// Cuts (or extends with zeros) the file to size bytes; the position stays.
int files_truncate(MachineFile* f, std::uint64_t size);
/// Flushes the file's data and metadata to the disk (fsync).
int files_sync(MachineFile* f);

/// Inside a step of machine_step_begin (machine/machine.h): what the open
/// file f holds beyond size is the step's, cut away again should the process
/// end before the step is done. f stays open until machine_step_end (a
/// close before it keeps the bytes). One file per step; outside a step it
/// does nothing.
void files_hold_appended(MachineFile* f, std::uint64_t size);

/// Closes the file, releasing its lock; f is closed afterwards whatever the
/// result. Closing a closed file is 103.
int files_close(MachineFile* f);

/// Renames from over to, replacing to in one step (same file system). The
/// rename of a files_create_temp file is also the moment a step of
/// machine_step_begin is done (machine/machine.h).
int files_rename(std::string_view from, std::string_view to);
int files_remove(std::string_view path);

/// Gives the open file the permission bits (set-id bits included), the
/// owner and the extended attributes of the file at from_path: its POSIX ACL
/// (system.posix_acl_access) and every user.*, trusted.* or security.*
/// attribute the process can see, and none that from_path lacks. The owner
/// is kept as far as the door may set it: a process that may not give files
/// away (EPERM) keeps its own user and tries the group alone; that is not a
/// failure. Errors are those of reading from_path, of setting the bits, and
/// of setting or removing an attribute (a file system that takes none: the
/// open file then cannot stand in for from_path).
int files_copy_mode_and_owner(MachineFile* f, std::string_view from_path);

/// The file a path finally names, following symbolic links: path itself
/// when it is no link (or the link leads nowhere that exists).
std::string files_link_target(std::string_view path);

/// Flushes a directory's entries (after a rename into it) to the disk.
int files_sync_directory(std::string_view dir);

/// The names in directory dir ("" = current), without "." and "..", in no
/// particular order. On failure *names is empty.
int files_list_directory(std::string_view dir, std::vector<std::string>* names);

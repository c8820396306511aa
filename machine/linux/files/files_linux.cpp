// The real file system under the door, as machine/host_files.h describes it:
// opening with the sharing modes as locks, reading, writing, the directory
// routines, and the part table. The append to the sysop's log and the
// crash-safe replace are files of their own beside this one.

#include "machine/linux/files/files_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/host_files.h"
#include "machine/io_error.h"
#include "machine/log.h"
#include "machine/parts.h"

namespace linux_files {
namespace {

// Open file description locks conflict between any two opens, even within
// one process, and are not dropped when some other descriptor of the file is
// closed; process locks are the fallback for kernels without them.
#ifdef F_OFD_SETLK
constexpr int kOfdSetLock = F_OFD_SETLK;
#else
constexpr int kOfdSetLock = -1;
#endif
bool ofd_locks_work = kOfdSetLock != -1;

// Set when a file system refused every lock and a file was opened without
// one; given out once by take_no_locking_notice.
bool no_locking_notice = false;
bool no_locking_noticed = false;

int not_a_file(MachineFile* f) { return host_files_fail(f, IoStatus{kIoNotAFile, "Not a regular file"}); }

}  // namespace

int error_now() { return io_error_from_errno(errno); }

int fail_now(MachineFile* f) { return host_files_fail(f, io_status_from_errno(errno)); }

int fail_not_open(MachineFile* f) { return host_files_fail(f, IoStatus{kIoFileNotOpen, std::strerror(EBADF)}); }

int fail_still_open(MachineFile* f) { return host_files_fail(f, IoStatus{kIoInvalidHandle, std::strerror(EBADF)}); }

std::string c_path(std::string_view path) { return std::string(path); }

std::string directory_or_current(std::string_view dir) {
  return dir.empty() ? std::string(".") : std::string(dir);
}

// Takes the lock that sharing asks for on the whole file, without waiting.
int take_lock(MachineFile* f, int fd, FileSharing sharing) {
  if (sharing == FileSharing::DenyNone) return kIoOk;
  struct flock lock{};
  lock.l_type = sharing == FileSharing::Shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however the file grows
  for (;;) {
    int command = ofd_locks_work ? kOfdSetLock : F_SETLK;
    if (fcntl(fd, command, &lock) == 0) return kIoOk;
    if (errno == EINTR) continue;
    if (errno == EINVAL && ofd_locks_work) {
      ofd_locks_work = false;  // the kernel predates them
      continue;
    }
    // A file system that cannot lock at all (NFS without its lock daemon):
    // the file is used without a lock, as on a machine without file sharing.
    if (errno == ENOLCK || errno == EOPNOTSUPP) {
      if (!no_locking_noticed) no_locking_notice = no_locking_noticed = true;
      return kIoOk;
    }
    // A conflicting lock is EAGAIN or EACCES, both access denied.
    return fail_now(f);
  }
}

// Never waits in open (a FIFO with no writer) and never takes a terminal as
// the controlling one; the kind of file is checked once it is open.
int open_fd(MachineFile* f, const std::string& path, int flags, mode_t mode, int* fd) {
  for (;;) {
    *fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (*fd >= 0) return kIoOk;
    if (errno != EINTR) {
      int error = fail_now(f);
      log_note_failure(path, f->failed.text);
      return error;
    }
  }
}

namespace {

// Only regular files are the door's: a directory, a FIFO, a device or a
// socket is refused (17), so nothing blocks on a pipe nobody writes or reads
// a device that never ends.
int check_regular(MachineFile* f, int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail_now(f);
  if (!S_ISREG(st.st_mode)) return not_a_file(f);
  return kIoOk;
}

// The same test before opening, so a device is not even opened (opening
// some has effects of their own); a path that cannot be looked at is left to
// open, which reports why.
// Why path is not a file the door takes, or nullptr when it is one (or it
// cannot be looked at).
const char* non_regular_reason(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
}

int refuse_non_regular_path(MachineFile* f, const std::string& path) {
  const char* reason = non_regular_reason(path);
  if (!reason) return kIoOk;
  log_note_failure(path, reason);
  return not_a_file(f);
}

}  // namespace

// Finishes an open: checks the kind of file, takes the lock, and on any
// failure closes again so the record stays closed.
int finish_open(MachineFile* f, int fd, std::string_view path, FileSharing sharing) {
  int error = check_regular(f, fd);
  if (!error) error = take_lock(f, fd, sharing);
  if (error) {
    close(fd);
    return error;
  }
  f->fd = fd;
  f->path = std::string(path);
  f->failed = {};
  return kIoOk;
}

namespace {

int lock_compatible_access(FileAccess access, FileSharing sharing) {
  // A write lock needs a descriptor open for writing; an exclusive open for
  // reading therefore opens read/write (DOS allows "read, deny all").
  if (access == FileAccess::ReadWrite || sharing == FileSharing::Exclusive) return O_RDWR;
  return O_RDONLY;
}


int host_files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing) {
  if (f->fd >= 0) return fail_still_open(f);
  if (int error = refuse_non_regular_path(f, c_path(path))) return error;
  int fd = -1;
  if (int error = open_fd(f, c_path(path), lock_compatible_access(access, sharing), 0, &fd)) return error;
  return finish_open(f, fd, path, sharing);
}

int host_files_open_or_create(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (f->fd >= 0) return fail_still_open(f);
  if (int error = refuse_non_regular_path(f, c_path(path))) return error;
  int fd = -1;
  // No O_EXCL: a symbolic link that leads to no file yet gets its target
  // created, and a file another process made a moment ago is simply opened.
  if (int error = open_fd(f, c_path(path), O_RDWR | O_CREAT, static_cast<mode_t>(permissions), &fd)) return error;
  return finish_open(f, fd, path, sharing);
}

int host_files_create(MachineFile* f, std::string_view path, FileSharing sharing) {
  // No O_TRUNC: the file is cut only once the lock says nobody else has it.
  if (int error = host_files_open_or_create(f, path, sharing, 0666)) return error;
  if (ftruncate(f->fd, 0) != 0) {
    int error = fail_now(f);
    close(f->fd);
    f->fd = -1;
    return error;
  }
  return kIoOk;
}

int host_files_read(MachineFile* f, void* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  if (f->fd < 0) return fail_not_open(f);
  auto* out = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = read(f->fd, out + *got, count - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_now(f);
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

int host_files_write(MachineFile* f, const void* buffer, std::size_t count) {
  if (f->fd < 0) return fail_not_open(f);
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(f->fd, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_now(f);
    }
    if (n == 0) return host_files_fail(f, IoStatus{kIoWriteFailed, std::strerror(ENOSPC)});
    done += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

int host_files_seek(MachineFile* f, std::uint64_t offset) {
  if (f->fd < 0) return fail_not_open(f);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return host_files_fail(f, io_status_from_errno(EINVAL));
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_now(f);
  return kIoOk;
}

int host_files_size(MachineFile* f, std::uint64_t* size) {
  *size = 0;
  if (f->fd < 0) return fail_not_open(f);
  struct stat st{};
  if (fstat(f->fd, &st) != 0) return fail_now(f);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kIoOk;
}

int host_files_truncate(MachineFile* f, std::uint64_t size) {
  if (f->fd < 0) return fail_not_open(f);
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return host_files_fail(f, io_status_from_errno(EINVAL));
  for (;;) {
    if (ftruncate(f->fd, static_cast<off_t>(size)) == 0) return kIoOk;
    if (errno != EINTR) return fail_now(f);
  }
}

int host_files_sync(MachineFile* f) {
  if (f->fd < 0) return fail_not_open(f);
  for (;;) {
    if (fsync(f->fd) == 0) return kIoOk;
    if (errno != EINTR) return fail_now(f);
  }
}

int host_files_close(MachineFile* f) {
  if (f->fd < 0) return fail_not_open(f);
  int fd = f->fd;
  f->fd = -1;
  forget_held(fd);
  // The descriptor is gone even when close reports an error (EINTR
  // included), so it is never closed twice.
  if (close(fd) != 0 && errno != EINTR) return fail_now(f);
  return kIoOk;
}

IoStatus host_files_may_write(std::string_view path) {
  // By the effective ids, as the open for writing itself will be judged.
  if (faccessat(AT_FDCWD, c_path(path).c_str(), W_OK, AT_EACCESS) != 0) return io_status_from_errno(errno);
  return {};
}

IoStatus host_files_may_open(std::string_view path) {
  // The refusals files_open would meet, in its order: the path, the kind of
  // file, then the permissions, judged as the open is, by the effective ids.
  std::string name = c_path(path);
  if (const char* reason = non_regular_reason(name)) return IoStatus{kIoNotAFile, reason};
  if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return io_status_from_errno(errno);
  return {};
}

bool host_files_take_no_locking_notice() {
  bool notice = no_locking_notice;
  no_locking_notice = false;
  return notice;
}

std::string host_files_link_target(std::string_view path) {
  std::string name = c_path(path);
  struct stat link{};
  if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
  char* target = realpath(name.c_str(), nullptr);
  if (!target) return name;
  std::string resolved(target);
  free(target);
  return resolved;
}

int host_files_sync_directory(std::string_view dir) {
  int fd = -1;
  MachineFile directory;
  if (int error = open_fd(&directory, directory_or_current(dir), O_RDONLY | O_DIRECTORY, 0, &fd)) return error;
  int error = kIoOk;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a directory; nothing more can be done there.
    if (errno != EINVAL) error = error_now();
    break;
  }
  close(fd);
  return error;
}

int host_files_list_directory(std::string_view dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(directory_or_current(dir).c_str());
  if (!d) return error_now();
  for (;;) {
    errno = 0;
    dirent* entry = readdir(d);
    if (!entry) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
  }
  int error = errno ? error_now() : kIoOk;
  closedir(d);
  if (error) names->clear();
  return error;
}

}  // namespace
}  // namespace linux_files

// The part table and the host's own routines name this part's routines.
using namespace linux_files;

const FilesPart& host_files() {
  static const FilesPart part{host_files_open,     host_files_create,   host_files_open_or_create,
                              host_files_create_temp, host_files_read,  host_files_write,
                              host_files_seek,     host_files_size,     host_files_truncate,
                              host_files_sync,     host_files_close,    host_files_rename,
                              host_files_remove,   host_files_copy_mode_and_owner,
                              host_files_link_target, host_files_sync_directory,
                              host_files_list_directory, host_files_may_write,
                              host_files_replacement_stands_in,
                              host_files_take_no_locking_notice, host_files_open_append, host_files_append,
                              host_files_may_open};
  return part;
}

int host_files_fail(MachineFile* f, IoStatus status) {
  f->failed = std::move(status);
  return f->failed.code;
}

void host_files_reset_notices() { no_locking_notice = no_locking_noticed = false; }

bool host_files_entry_exists(std::string_view path) {
  struct stat st{};
  return lstat(c_path(path).c_str(), &st) == 0;
}

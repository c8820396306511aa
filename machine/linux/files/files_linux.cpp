// The real file system under the door, as machine/host_files.h describes it.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "machine/host_files.h"
#include "machine/io_error.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
#include "machine/parts.h"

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

// The errno of the last failing file call, for its text; or, when the door
// itself refused a file, why.
int last_errno = 0;
std::string last_refusal;
// Set when a file system refused every lock and a file was opened without
// one; given out once by take_no_locking_notice.
bool no_locking_notice = false;
bool no_locking_noticed = false;

int error_now() {
  last_errno = errno;
  last_refusal.clear();
  return io_error_from_errno(errno);
}

int not_a_file() {
  last_errno = 0;
  last_refusal.clear();
  return kIoNotAFile;
}

int not_trusted(std::string why) {
  last_errno = 0;
  last_refusal = std::move(why);
  return kIoRefused;
}

// An open that the permissions refused: no lock is involved, so it is not
// the access denied that a retry waits out.
int refused_by_permissions() {
  int error = error_now();
  return error == kIoAccessDenied ? kIoRefused : error;
}

// The temporary file of a write-back in progress, removed by the shutdown
// step when the door ends (a signal included) before it was renamed or
// removed. A fixed buffer, so the signal handler only reads memory.
char pending_temp[4096] = {};

void remember_temp(const std::string& name) {
  if (name.size() >= sizeof pending_temp) return;
  std::memcpy(pending_temp, name.c_str(), name.size() + 1);
}

void forget_temp(std::string_view name) {
  if (name == pending_temp) pending_temp[0] = '\0';
}

// The step of machine_step_begin: begun and not done yet, and the bytes it
// holds (a descriptor and the size to cut it back to; -1 when none). Plain
// memory, for the shutdown step that may run in a signal handler.
volatile sig_atomic_t step_pending = 0;
volatile sig_atomic_t held_fd = -1;
off_t held_size = 0;

std::string c_path(std::string_view path) { return std::string(path); }

std::string directory_or_current(std::string_view dir) {
  return dir.empty() ? std::string(".") : std::string(dir);
}

// Takes the lock that sharing asks for on the whole file, without waiting.
int take_lock(int fd, FileSharing sharing) {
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
    return error_now();
  }
}

// Never waits in open (a FIFO with no writer) and never takes a terminal as
// the controlling one; the kind of file is checked once it is open.
int open_fd(const std::string& path, int flags, mode_t mode, int* fd) {
  for (;;) {
    *fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (*fd >= 0) return kIoOk;
    if (errno != EINTR) {
      int error = error_now();
      log_note_failure(path, std::strerror(errno));
      return error;
    }
  }
}

// Only regular files are the door's: a directory, a FIFO, a device or a
// socket is refused (17), so nothing blocks on a pipe nobody writes or reads
// a device that never ends.
int check_regular(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return error_now();
  if (!S_ISREG(st.st_mode)) return not_a_file();
  return kIoOk;
}

// The same test before opening, so a device is not even opened (opening
// some has effects of their own); a path that cannot be looked at is left to
// open, which reports why.
int refuse_non_regular_path(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    log_note_failure(path, S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return not_a_file();
  }
  return kIoOk;
}

// Finishes an open: checks the kind of file, takes the lock, and on any
// failure closes again so the record stays closed.
int finish_open(MachineFile* f, int fd, std::string_view path, FileSharing sharing) {
  int error = check_regular(fd);
  if (!error) error = take_lock(fd, sharing);
  if (error) {
    close(fd);
    return error;
  }
  f->fd = fd;
  f->path = std::string(path);
  return kIoOk;
}

int lock_compatible_access(FileAccess access, FileSharing sharing) {
  // A write lock needs a descriptor open for writing; an exclusive open for
  // reading therefore opens read/write (DOS allows "read, deny all").
  if (access == FileAccess::ReadWrite || sharing == FileSharing::Exclusive) return O_RDWR;
  return O_RDONLY;
}


int host_files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing) {
  if (f->fd >= 0) return kIoInvalidHandle;
  if (int error = refuse_non_regular_path(c_path(path))) return error;
  int fd = -1;
  if (int error = open_fd(c_path(path), lock_compatible_access(access, sharing), 0, &fd)) return error;
  return finish_open(f, fd, path, sharing);
}

int host_files_open_or_create(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (f->fd >= 0) return kIoInvalidHandle;
  if (int error = refuse_non_regular_path(c_path(path))) return error;
  int fd = -1;
  // No O_EXCL: a symbolic link that leads to no file yet gets its target
  // created, and a file another process made a moment ago is simply opened.
  if (int error = open_fd(c_path(path), O_RDWR | O_CREAT, static_cast<mode_t>(permissions), &fd)) return error;
  return finish_open(f, fd, path, sharing);
}

int host_files_create(MachineFile* f, std::string_view path, FileSharing sharing) {
  // No O_TRUNC: the file is cut only once the lock says nobody else has it.
  if (int error = host_files_open_or_create(f, path, sharing, 0666)) return error;
  if (ftruncate(f->fd, 0) != 0) {
    int error = error_now();
    close(f->fd);
    f->fd = -1;
    return error;
  }
  return kIoOk;
}

// Why the door will not append to the log file st describes, or "" when it
// may: a record there must not reach a file another user gave it, nor be
// read or changed by every user.
std::string log_file_distrust(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_mode & S_IWOTH) {
    std::string mode;
    for (int shift = 9; shift >= 0; shift -= 3) mode += static_cast<char>('0' + ((st.st_mode >> shift) & 7));
    return "writable by every user (mode " + mode + ")";
  }
  // Another name of a file that lies elsewhere, made where the log would be.
  if (st.st_nlink > 1) return std::to_string(st.st_nlink) + " names (a hard link)";
  return {};
}

int host_files_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (f->fd >= 0) return kIoInvalidHandle;
  std::string name = c_path(path);
  // Looked at first so that a device is never opened; the open itself
  // follows no link, and what it opened is judged again.
  struct stat st{};
  if (lstat(name.c_str(), &st) == 0)
    if (std::string why = log_file_distrust(st); !why.empty()) return not_trusted(why);
  int fd = -1;
  for (;;) {
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
              static_cast<mode_t>(permissions));
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == ELOOP) return not_trusted("a symbolic link");  // put there since the look
    return refused_by_permissions();
  }
  int error = fstat(fd, &st) == 0 ? kIoOk : error_now();
  if (!error)
    if (std::string why = log_file_distrust(st); !why.empty()) error = not_trusted(why);
  if (!error) error = take_lock(fd, sharing);
  if (error) {
    close(fd);
    return error;
  }
  f->fd = fd;
  f->path = name;
  return kIoOk;
}

// Why a write to a file opened for appending stopped at end: the file-size
// limit when end has reached it, else a full file system.
int short_write_errno(off_t end) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) >= limit.rlim_cur)
    return EFBIG;
  return ENOSPC;
}

int host_files_append(MachineFile* f, const void* buffer, std::size_t count) {
  if (f->fd < 0) return kIoFileNotOpen;
  ssize_t n = 0;
  do n = write(f->fd, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(count)) return kIoOk;
  if (n < 0) return error_now();
  // Part of it went in. O_APPEND leaves the position at the end of what this
  // write put there; the file is cut back to where it began, unless
  // something was appended after it since (a writer that takes no lock).
  off_t end = lseek(f->fd, 0, SEEK_CUR);
  int why = short_write_errno(end);
  struct stat st{};
  bool ours_at_the_end = n > 0 && end >= n && fstat(f->fd, &st) == 0 && st.st_size == end;
  while (ours_at_the_end && ftruncate(f->fd, end - n) != 0 && errno == EINTR) continue;
  errno = why;
  return error_now();
}

int host_files_create_temp(MachineFile* f, std::string_view dir) {
  if (f->fd >= 0) return kIoInvalidHandle;
  static std::mt19937_64 names{std::random_device{}()};
  std::string base = directory_or_current(dir);
  if (base.back() != '/') base += '/';
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // O_EXCL makes a taken name fail; a few hundred tries are far beyond what
  // any directory of the door's needs.
  for (int attempt = 0; attempt < 256; ++attempt) {
    std::string name = base + ".zembo-";
    std::uint64_t bits = names();
    for (int i = 0; i < 10; ++i, bits /= 36) name += kDigits[bits % 36];
    name += ".tmp";
    int fd = -1;
    int error = open_fd(name, O_RDWR | O_CREAT | O_EXCL, 0600, &fd);
    if (error == kIoOk) {
      if (int lock_error = finish_open(f, fd, name, FileSharing::Exclusive)) {
        unlink(name.c_str());
        return lock_error;
      }
      remember_temp(name);
      return kIoOk;
    }
    if (errno != EEXIST) return error;
  }
  return kIoAccessDenied;
}

int host_files_read(MachineFile* f, void* buffer, std::size_t count, std::size_t* got) {
  *got = 0;
  if (f->fd < 0) return kIoFileNotOpen;
  auto* out = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = read(f->fd, out + *got, count - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_now();
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

int host_files_write(MachineFile* f, const void* buffer, std::size_t count) {
  if (f->fd < 0) return kIoFileNotOpen;
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = write(f->fd, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_now();
    }
    if (n == 0) return kIoWriteFailed;
    done += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

int host_files_seek(MachineFile* f, std::uint64_t offset) {
  if (f->fd < 0) return kIoFileNotOpen;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return kIoUnexpected;
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return error_now();
  return kIoOk;
}

int host_files_size(MachineFile* f, std::uint64_t* size) {
  *size = 0;
  if (f->fd < 0) return kIoFileNotOpen;
  struct stat st{};
  if (fstat(f->fd, &st) != 0) return error_now();
  *size = static_cast<std::uint64_t>(st.st_size);
  return kIoOk;
}

int host_files_truncate(MachineFile* f, std::uint64_t size) {
  if (f->fd < 0) return kIoFileNotOpen;
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return kIoUnexpected;
  for (;;) {
    if (ftruncate(f->fd, static_cast<off_t>(size)) == 0) return kIoOk;
    if (errno != EINTR) return error_now();
  }
}

int host_files_sync(MachineFile* f) {
  if (f->fd < 0) return kIoFileNotOpen;
  for (;;) {
    if (fsync(f->fd) == 0) return kIoOk;
    if (errno != EINTR) return error_now();
  }
}

int host_files_close(MachineFile* f) {
  if (f->fd < 0) return kIoFileNotOpen;
  int fd = f->fd;
  f->fd = -1;
  // Held bytes closed before their step ends stay: the descriptor's number
  // may soon name another file.
  if (fd == held_fd) held_fd = -1;
  // The descriptor is gone even when close reports an error (EINTR
  // included), so it is never closed twice.
  if (close(fd) != 0 && errno != EINTR) return error_now();
  return kIoOk;
}

int host_files_rename(std::string_view from, std::string_view to) {
  // The last step of a write-back: a request to stop that came during it
  // ends the door here, which removes the temporary file and leaves the
  // file as it was.
  bool replacement = from == pending_temp;
  if (replacement) linux_serve_stop();
  // Putting a write-back's replacement in place also does a step it belongs
  // to (machine_step_begin); no signal comes between the two, so an end of
  // the process undoes either the whole step or nothing of it.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &was);
  int result = rename(c_path(from).c_str(), c_path(to).c_str()) == 0 ? kIoOk : error_now();
  if (result == kIoOk) {
    forget_temp(from);
    if (replacement) step_pending = 0;
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return result;
}

int host_files_remove(std::string_view path) {
  int result = unlink(c_path(path).c_str()) == 0 ? kIoOk : error_now();
  if (result == kIoOk || errno == ENOENT) forget_temp(path);
  return result;
}

int host_files_may_write(std::string_view path) {
  // By the effective ids, as the open for writing itself will be judged.
  if (faccessat(AT_FDCWD, c_path(path).c_str(), W_OK, AT_EACCESS) != 0) return error_now();
  return kIoOk;
}

int host_files_may_open(std::string_view path) {
  // The refusals files_open would meet, in its order: the path, the kind of
  // file, then the permissions, judged as the open is, by the effective ids.
  std::string name = c_path(path);
  if (int error = refuse_non_regular_path(name)) return error;
  if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    int error = error_now();
    log_note_failure(name, std::strerror(errno));
    return error;
  }
  return kIoOk;
}

bool host_files_replacement_stands_in(MachineFile* f) {
  if (f->fd < 0) return false;
  struct stat st{};
  if (fstat(f->fd, &st) != 0) return false;
  // A second name would go on showing the old contents.
  if (st.st_nlink > 1) return false;
  uid_t self = geteuid();
  if (self == 0) return true;
  if (st.st_uid != self) return false;
  if (st.st_gid == getegid()) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == st.st_gid) return true;
  return false;
}

std::string host_files_last_error_text() {
  if (!last_refusal.empty()) return last_refusal;
  if (last_errno == 0) return "Not a regular file";
  return std::strerror(last_errno);
}

bool host_files_take_no_locking_notice() {
  bool notice = no_locking_notice;
  no_locking_notice = false;
  return notice;
}

// The names of a file's extended attributes (every namespace the process
// may see), from the NUL-separated list listxattr gives; a file system
// without them has none. -1 with errno on failure.
template <typename List>
int attribute_names(List list, std::vector<std::string>* names) {
  names->clear();
  std::string buffer;
  for (;;) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : -1;
    buffer.resize(static_cast<std::size_t>(size));
    size = list(buffer.data(), buffer.size());
    if (size < 0 && errno == ERANGE) continue;  // grown meanwhile
    if (size < 0) return errno == ENOTSUP ? 0 : -1;
    buffer.resize(static_cast<std::size_t>(size));
    break;
  }
  for (std::size_t at = 0; at < buffer.size();) {
    std::size_t end = buffer.find('\0', at);
    if (end == std::string::npos) end = buffer.size();
    if (end > at) names->emplace_back(buffer, at, end - at);
    at = end + 1;
  }
  return 0;
}

// One attribute's value; -1 with errno (ENODATA: there is none).
template <typename Get>
int attribute_value(Get get, std::string* value) {
  for (;;) {
    ssize_t size = get(nullptr, 0);
    if (size < 0) return -1;
    value->resize(static_cast<std::size_t>(size));
    size = get(value->data(), value->size());
    if (size < 0 && errno == ERANGE) continue;
    if (size < 0) return -1;
    value->resize(static_cast<std::size_t>(size));
    return 0;
  }
}

// Gives fd the extended attributes of the file at from, its POSIX ACL
// (system.posix_acl_access) among them, and takes away those fd has and
// from has not (an ACL the new file got from its directory's default). A
// value fd already holds is left as it is, so a security label both share
// needs no right to set it. Any attribute that cannot be set or removed
// (a file system that takes none, a namespace the door may not write) is
// the copy's failure.
int copy_extended_attributes(int fd, const std::string& from) {
  std::vector<std::string> wanted, present;
  if (attribute_names([&](char* list, std::size_t size) { return listxattr(from.c_str(), list, size); },
                      &wanted) != 0)
    return error_now();
  if (attribute_names([&](char* list, std::size_t size) { return flistxattr(fd, list, size); }, &present) != 0)
    return error_now();
  std::string value, held;
  for (const std::string& name : wanted) {
    if (attribute_value([&](void* v, std::size_t size) { return getxattr(from.c_str(), name.c_str(), v, size); },
                        &value) != 0) {
      if (errno == ENODATA) continue;  // taken away meanwhile
      return error_now();
    }
    bool same = std::find(present.begin(), present.end(), name) != present.end() &&
                attribute_value([&](void* v, std::size_t size) { return fgetxattr(fd, name.c_str(), v, size); },
                                &held) == 0 &&
                held == value;
    if (!same && fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return error_now();
  }
  for (const std::string& name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && fremovexattr(fd, name.c_str()) != 0 &&
        errno != ENODATA)
      return error_now();
  return kIoOk;
}

int host_files_copy_mode_and_owner(MachineFile* f, std::string_view from_path) {
  if (f->fd < 0) return kIoFileNotOpen;
  std::string from = c_path(from_path);
  struct stat st{};
  if (stat(from.c_str(), &st) != 0) return error_now();
  // Owner first: changing it may clear set-id bits and a file capability,
  // which the attributes and the mode then restore.
  if (fchown(f->fd, st.st_uid, st.st_gid) != 0) {
    if (errno != EPERM) return error_now();
    // A user who is not root may still hand the file to one of his groups.
    if (fchown(f->fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) return error_now();
  }
  if (int error = copy_extended_attributes(f->fd, from)) return error;
  // The mode last: setting an ACL rewrites the permission bits, and the
  // mode agrees with the old file's ACL, so the two end as they were there.
  if (fchmod(f->fd, st.st_mode & 07777) != 0) return error_now();
  return kIoOk;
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
  if (int error = open_fd(directory_or_current(dir), O_RDONLY | O_DIRECTORY, 0, &fd)) return error;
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

const FilesPart& host_files() {
  static const FilesPart part{host_files_open,     host_files_create,   host_files_open_or_create,
                              host_files_create_temp, host_files_read,  host_files_write,
                              host_files_seek,     host_files_size,     host_files_truncate,
                              host_files_sync,     host_files_close,    host_files_rename,
                              host_files_remove,   host_files_copy_mode_and_owner,
                              host_files_link_target, host_files_sync_directory,
                              host_files_list_directory, host_files_may_write,
                              host_files_replacement_stands_in, host_files_last_error_text,
                              host_files_take_no_locking_notice, host_files_open_append, host_files_append,
                              host_files_may_open};
  return part;
}

void host_files_remove_pending_temp() {
  // Async-signal-safe: one unlink of a name already in memory.
  if (pending_temp[0]) unlink(pending_temp);
  pending_temp[0] = '\0';
}

void host_files_note_errno(int err) {
  last_errno = err;
  last_refusal.clear();
}

void host_files_step_begin() {
  held_fd = -1;
  step_pending = 1;
}

void host_files_step_end() {
  step_pending = 0;
  held_fd = -1;
}

bool host_files_step_pending() { return step_pending != 0; }

void host_files_hold_appended(int fd, std::uint64_t size) {
  if (!step_pending || size > static_cast<std::uint64_t>(INT64_MAX)) return;
  held_size = static_cast<off_t>(size);
  held_fd = fd;
}

void host_files_undo_step() {
  // Async-signal-safe: one ftruncate of a descriptor still open.
  if (step_pending && held_fd >= 0) {
    while (ftruncate(held_fd, held_size) != 0 && errno == EINTR) {
    }
  }
  held_fd = -1;
}

void host_files_reset_notices() {
  no_locking_notice = no_locking_noticed = false;
  last_errno = 0;
  last_refusal.clear();
}

bool host_files_entry_exists(std::string_view path) {
  struct stat st{};
  return lstat(c_path(path).c_str(), &st) == 0;
}

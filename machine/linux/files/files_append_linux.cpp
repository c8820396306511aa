// The append to the sysop's log file: only a file the door can trust is
// opened, and a line goes in whole or not at all.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "machine/io_error.h"
#include "machine/linux/files/files_linux.h"

namespace linux_files {
namespace {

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

// Why a write to a file opened for appending stopped at end: the file-size
// limit when end has reached it, else a full file system.
int short_write_errno(off_t end) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(end) >= limit.rlim_cur)
    return EFBIG;
  return ENOSPC;
}

// A log file the door will not take: no lock is involved and no wait would
// change it.
IoStatus refused(std::string why) { return IoStatus{kIoRefused, std::move(why)}; }

// An open that the permissions refused is a refusal too, not the access
// denied that a retry waits out.
IoStatus open_failure(int err) {
  IoStatus status = io_status_from_errno(err);
  if (status.code == kIoAccessDenied) status.code = kIoRefused;
  return status;
}

IoStatus open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (f->fd >= 0) return IoStatus{kIoInvalidHandle, std::strerror(EBADF)};
  std::string name = c_path(path);
  // Looked at first so that a device is never opened; the open itself
  // follows no link, and what it opened is judged again.
  struct stat st{};
  if (lstat(name.c_str(), &st) == 0)
    if (std::string why = log_file_distrust(st); !why.empty()) return refused(why);
  int fd = -1;
  for (;;) {
    fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
              static_cast<mode_t>(permissions));
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == ELOOP) return refused("a symbolic link");  // put there since the look
    return open_failure(errno);
  }
  IoStatus status = fstat(fd, &st) == 0 ? IoStatus{} : io_status_from_errno(errno);
  if (status.ok())
    if (std::string why = log_file_distrust(st); !why.empty()) status = refused(why);
  if (status.ok())
    if (take_lock(f, fd, sharing)) status = f->failed;
  if (!status.ok()) {
    close(fd);
    return status;
  }
  f->fd = fd;
  f->path = name;
  f->failed = {};
  return {};
}

IoStatus append(MachineFile* f, const void* buffer, std::size_t count) {
  if (f->fd < 0) return IoStatus{kIoFileNotOpen, std::strerror(EBADF)};
  ssize_t n = 0;
  do n = write(f->fd, buffer, count);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(count)) return {};
  if (n < 0) return io_status_from_errno(errno);
  // Part of it went in. O_APPEND leaves the position at the end of what this
  // write put there; the file is cut back to where it began, unless
  // something was appended after it since (a writer that takes no lock).
  off_t end = lseek(f->fd, 0, SEEK_CUR);
  int why = short_write_errno(end);
  struct stat st{};
  bool ours_at_the_end = n > 0 && end >= n && fstat(f->fd, &st) == 0 && st.st_size == end;
  while (ours_at_the_end && ftruncate(f->fd, end - n) != 0 && errno == EINTR) continue;
  return io_status_from_errno(why);
}

// What failed is the file's failure too.
IoStatus kept(MachineFile* f, IoStatus status) {
  if (!status.ok()) f->failed = status;
  return status;
}

}  // namespace

IoStatus host_files_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  return kept(f, open_append(f, path, sharing, permissions));
}

IoStatus host_files_append(MachineFile* f, const void* buffer, std::size_t count) {
  return kept(f, append(f, buffer, count));
}

}  // namespace linux_files

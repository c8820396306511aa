// The crash-safe replace of a file: the temporary file beside it, its
// rename over the old one (the end of a step of machine_step_begin), the
// attributes it takes over, and the shutdown steps that clean up after a
// replace or a step the process did not finish.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/host_files.h"
#include "machine/io_error.h"
#include "machine/linux/files/files_linux.h"
#include "machine/linux/linux_parts.h"

namespace linux_files {
namespace {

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
int copy_extended_attributes(MachineFile* f, const std::string& from) {
  int fd = f->fd;
  std::vector<std::string> wanted, present;
  if (attribute_names([&](char* list, std::size_t size) { return listxattr(from.c_str(), list, size); },
                      &wanted) != 0)
    return fail_now(f);
  if (attribute_names([&](char* list, std::size_t size) { return flistxattr(fd, list, size); }, &present) != 0)
    return fail_now(f);
  std::string value, held;
  for (const std::string& name : wanted) {
    if (attribute_value([&](void* v, std::size_t size) { return getxattr(from.c_str(), name.c_str(), v, size); },
                        &value) != 0) {
      if (errno == ENODATA) continue;  // taken away meanwhile
      return fail_now(f);
    }
    bool same = std::find(present.begin(), present.end(), name) != present.end() &&
                attribute_value([&](void* v, std::size_t size) { return fgetxattr(fd, name.c_str(), v, size); },
                                &held) == 0 &&
                held == value;
    if (!same && fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return fail_now(f);
  }
  for (const std::string& name : present)
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && fremovexattr(fd, name.c_str()) != 0 &&
        errno != ENODATA)
      return fail_now(f);
  return kIoOk;
}

}  // namespace

void forget_held(int fd) {
  // Held bytes closed before their step ends stay: the descriptor's number
  // may soon name another file.
  if (fd == held_fd) held_fd = -1;
}

int host_files_create_temp(MachineFile* f, std::string_view dir) {
  if (f->fd >= 0) return fail_still_open(f);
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
    int error = open_fd(f, name, O_RDWR | O_CREAT | O_EXCL, 0600, &fd);
    if (error == kIoOk) {
      if (int lock_error = finish_open(f, fd, name, FileSharing::Exclusive)) {
        unlink(name.c_str());
        return lock_error;
      }
      remember_temp(name);
      return kIoOk;
    }
    if (error != kIoFileExists) return error;
  }
  return host_files_fail(f, IoStatus{kIoAccessDenied, std::strerror(EEXIST)});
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

int host_files_copy_mode_and_owner(MachineFile* f, std::string_view from_path) {
  if (f->fd < 0) return fail_not_open(f);
  std::string from = c_path(from_path);
  struct stat st{};
  if (stat(from.c_str(), &st) != 0) return fail_now(f);
  // Owner first: changing it may clear set-id bits and a file capability,
  // which the attributes and the mode then restore.
  if (fchown(f->fd, st.st_uid, st.st_gid) != 0) {
    if (errno != EPERM) return fail_now(f);
    // A user who is not root may still hand the file to one of his groups.
    if (fchown(f->fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) return fail_now(f);
  }
  if (int error = copy_extended_attributes(f, from)) return error;
  // The mode last: setting an ACL rewrites the permission bits, and the
  // mode agrees with the old file's ACL, so the two end as they were there.
  if (fchmod(f->fd, st.st_mode & 07777) != 0) return fail_now(f);
  return kIoOk;
}

}  // namespace linux_files

using linux_files::held_fd;
using linux_files::held_size;
using linux_files::pending_temp;
using linux_files::step_pending;

void host_files_remove_pending_temp() {
  // Async-signal-safe: one unlink of a name already in memory.
  if (pending_temp[0]) unlink(pending_temp);
  pending_temp[0] = '\0';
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


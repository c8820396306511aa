// The virtual machine's files: the host's, with the faults of virtual_files.h on top.

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "machine/io_error.h"
#include "machine/host_files.h"
#include "machine/virtual/virtual_files.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {

struct VirtualFiles {
  std::map<std::string, std::uint64_t> denied_until;
  std::map<std::string, int> refused_dirs;
  std::set<std::string> not_writable;
  std::map<std::string, std::vector<std::uint64_t>> attempts;
  std::uint64_t write_budget = kNever;
  int attribute_copy_errno = 0;
  std::vector<std::string> operations;
};

VirtualFiles vfiles;

std::string key_of(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  std::string key = p.lexically_normal().string();
  // "dir/" and "dir" are one directory.
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string directory_key_of(std::string_view path) {
  return key_of(std::filesystem::path(key_of(path)).parent_path().string());
}

// Counts the attempt and applies a denial that is still running: a lock
// held elsewhere.
IoStatus attempt_open(std::string_view path) {
  std::string key = key_of(path);
  std::uint64_t now = vclock_now();
  vfiles.attempts[key].push_back(now);
  auto denied = vfiles.denied_until.find(key);
  if (denied != vfiles.denied_until.end() && now < denied->second) return io_status_from_errno(EAGAIN);
  return {};
}

IoStatus refusal_of(const std::string& dir_key) {
  auto refused = vfiles.refused_dirs.find(dir_key);
  if (refused == vfiles.refused_dirs.end()) return {};
  // Refused as a directory the door may not write is, with its reason.
  if (refused->second == kIoAccessDenied) return io_status_from_errno(EACCES);
  return IoStatus{refused->second, "Refused by the virtual machine"};
}

IoStatus refusal_in_directory_of(std::string_view path) { return refusal_of(directory_key_of(path)); }

// A file the door may not write, by its permissions.
IoStatus write_permission(std::string_view path) {
  if (!vfiles.not_writable.count(key_of(path))) return {};
  return io_status_from_errno(EACCES);
}

// A create counts as an open attempt and opens for writing; making a file
// that is not there yet also needs the directory to take new entries.
IoStatus attempt_create(std::string_view path) {
  if (IoStatus status = attempt_open(path); !status.ok()) return status;
  if (IoStatus status = write_permission(path); !status.ok()) return status;
  return host_files_entry_exists(path) ? IoStatus{} : refusal_in_directory_of(path);
}

std::string_view directory_or_current(std::string_view dir) { return dir.empty() ? "." : dir; }

void record(const char* what, const std::string& paths) { vfiles.operations.push_back(std::string(what) + " " + paths); }

}  // namespace

void vfiles_deny_until(std::string_view path, std::uint64_t until_ms) {
  vfiles.denied_until[key_of(path)] = until_ms;
}

void vfiles_refuse_writing(std::string_view path) { vfiles.not_writable.insert(key_of(path)); }

void vfiles_refuse_new_entries(std::string_view dir, int error) {
  vfiles.refused_dirs[key_of(directory_or_current(dir))] = error;
}

void vfiles_fail_writes_after(std::uint64_t bytes_left) { vfiles.write_budget = bytes_left; }

void vfiles_fail_attribute_copies(int err) { vfiles.attribute_copy_errno = err; }

std::uint32_t vfiles_open_attempts(std::string_view path) {
  auto found = vfiles.attempts.find(key_of(path));
  return found == vfiles.attempts.end() ? 0 : static_cast<std::uint32_t>(found->second.size());
}

std::vector<std::uint64_t> vfiles_open_attempt_times(std::string_view path) {
  auto found = vfiles.attempts.find(key_of(path));
  return found == vfiles.attempts.end() ? std::vector<std::uint64_t>{} : found->second;
}

std::vector<std::string> vfiles_operations() { return vfiles.operations; }

void vfiles_reset() {
  vfiles = VirtualFiles{};
  host_files_reset_notices();
}

namespace {

IoStatus faulty_may_write(std::string_view path) {
  if (IoStatus status = write_permission(path); !status.ok()) return status;
  return host_files().may_write(path);
}

// Asks without opening: no attempt is counted, but a held file or one the
// door may not write answers as its open would.
IoStatus faulty_may_open(std::string_view path) {
  auto denied = vfiles.denied_until.find(key_of(path));
  if (denied != vfiles.denied_until.end() && vclock_now() < denied->second) return io_status_from_errno(EAGAIN);
  if (IoStatus status = write_permission(path); !status.ok()) return status;
  return host_files().may_open(path);
}

int faulty_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing) {
  if (IoStatus status = attempt_open(path); !status.ok()) return host_files_fail(f, status);
  if (access == FileAccess::ReadWrite || sharing == FileSharing::Exclusive)
    if (IoStatus status = write_permission(path); !status.ok()) return host_files_fail(f, status);
  return host_files().open(f, path, access, sharing);
}

int faulty_create(MachineFile* f, std::string_view path, FileSharing sharing) {
  if (IoStatus status = attempt_create(path); !status.ok()) return host_files_fail(f, status);
  return host_files().create(f, path, sharing);
}

int faulty_open_or_create(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (IoStatus status = attempt_create(path); !status.ok()) return host_files_fail(f, status);
  return host_files().open_or_create(f, path, sharing, permissions);
}

int faulty_create_temp(MachineFile* f, std::string_view dir) {
  if (IoStatus status = refusal_of(key_of(directory_or_current(dir))); !status.ok()) return host_files_fail(f, status);
  int error = host_files().create_temp(f, dir);
  if (!error) record("create-temp", f->path);
  return error;
}

int recorded_sync(MachineFile* f) {
  record("sync", f->path);
  return host_files().sync(f);
}

int faulty_write(MachineFile* f, const void* buffer, std::size_t count) {
  record("write", f->path);
  if (!files_is_open(f) || vfiles.write_budget == kNever) return host_files().write(f, buffer, count);
  if (count <= vfiles.write_budget) {
    vfiles.write_budget -= count;
    return host_files().write(f, buffer, count);
  }
  // The disk fills up inside this write: what fits goes out, then it fails.
  std::size_t fits = static_cast<std::size_t>(vfiles.write_budget);
  vfiles.write_budget = 0;
  if (fits)
    if (int error = host_files().write(f, buffer, fits)) return error;
  return host_files_fail(f, io_status_from_errno(ENOSPC));
}

IoStatus faulty_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  if (IoStatus status = attempt_create(path); !status.ok()) {
    host_files_fail(f, status);
    return status;
  }
  return host_files().open_append(f, path, sharing, permissions);
}

IoStatus faulty_append(MachineFile* f, const void* buffer, std::size_t count) {
  if (!files_is_open(f) || vfiles.write_budget == kNever || count <= vfiles.write_budget) {
    if (files_is_open(f) && vfiles.write_budget != kNever) vfiles.write_budget -= count;
    return host_files().append(f, buffer, count);
  }
  // The disk fills up inside this write, which the machine then undoes.
  vfiles.write_budget = 0;
  host_files_fail(f, io_status_from_errno(ENOSPC));
  return f->failed;
}

int faulty_rename(std::string_view from, std::string_view to) {
  if (IoStatus status = refusal_in_directory_of(to); !status.ok()) return status.code;
  if (IoStatus status = refusal_in_directory_of(from); !status.ok()) return status.code;
  int error = host_files().rename(from, to);
  if (!error) record("rename", std::string(from) + " " + std::string(to));
  return error;
}

int faulty_copy_mode_and_owner(MachineFile* f, std::string_view from_path) {
  if (int err = vfiles.attribute_copy_errno) return host_files_fail(f, io_status_from_errno(err));
  return host_files().copy_mode_and_owner(f, from_path);
}

int faulty_remove(std::string_view path) {
  if (IoStatus status = refusal_in_directory_of(path); !status.ok()) return status.code;
  return host_files().remove(path);
}

}  // namespace

const FilesPart& virtual_files() {
  // Only what a test can make fail has a form of its own; the rest is the host's.
  static const FilesPart part = [] {
    FilesPart p = host_files();
    p.open = faulty_open;
    p.may_write = faulty_may_write;
    p.may_open = faulty_may_open;
    p.create = faulty_create;
    p.open_or_create = faulty_open_or_create;
    p.create_temp = faulty_create_temp;
    p.sync = recorded_sync;
    p.write = faulty_write;
    p.open_append = faulty_open_append;
    p.append = faulty_append;
    p.rename = faulty_rename;
    p.remove = faulty_remove;
    p.copy_mode_and_owner = faulty_copy_mode_and_owner;
    return p;
  }();
  return part;
}

// The file routines, each handed to the machine chosen.

#include "machine/files.h"

#include "machine/linux/linux_parts.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_parts.h"

// The virtual machine keeps its data in the real file system; only the
// operations that a test can make fail have a virtual form of their own.

int files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_open(f, path, access, sharing);
    case MachineKind::Virtual: return virtual_files_open(f, path, access, sharing);
  }
  return 0;
}

int files_create(MachineFile* f, std::string_view path, FileSharing sharing) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_create(f, path, sharing);
    case MachineKind::Virtual: return virtual_files_create(f, path, sharing);
  }
  return 0;
}

int files_create_new(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_create_new(f, path, sharing, permissions);
    case MachineKind::Virtual: return virtual_files_create_new(f, path, sharing, permissions);
  }
  return 0;
}

int files_create_temp(MachineFile* f, std::string_view dir) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_create_temp(f, dir);
    case MachineKind::Virtual: return virtual_files_create_temp(f, dir);
  }
  return 0;
}

int files_write(MachineFile* f, const void* buffer, std::size_t count) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_write(f, buffer, count);
    case MachineKind::Virtual: return virtual_files_write(f, buffer, count);
  }
  return 0;
}

int files_rename(std::string_view from, std::string_view to) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_rename(from, to);
    case MachineKind::Virtual: return virtual_files_rename(from, to);
  }
  return 0;
}

int files_remove(std::string_view path) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_files_remove(path);
    case MachineKind::Virtual: return virtual_files_remove(path);
  }
  return 0;
}

int files_read(MachineFile* f, void* buffer, std::size_t count, std::size_t* got) {
  return linux_files_read(f, buffer, count, got);
}
int files_seek(MachineFile* f, std::uint64_t offset) { return linux_files_seek(f, offset); }
int files_size(MachineFile* f, std::uint64_t* size) { return linux_files_size(f, size); }
int files_truncate(MachineFile* f, std::uint64_t size) { return linux_files_truncate(f, size); }
int files_sync(MachineFile* f) { return linux_files_sync(f); }
int files_close(MachineFile* f) { return linux_files_close(f); }
int files_copy_mode_and_owner(MachineFile* f, std::string_view from_path) {
  return linux_files_copy_mode_and_owner(f, from_path);
}
int files_sync_directory(std::string_view dir) { return linux_files_sync_directory(dir); }
std::string files_link_target(std::string_view path) { return linux_files_link_target(path); }
int files_list_directory(std::string_view dir, std::vector<std::string>* names) {
  return linux_files_list_directory(dir, names);
}

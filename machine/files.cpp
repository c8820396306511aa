// The file routines, dispatched to the machine's files.

#include "machine/files.h"

#include "machine/host_files.h"
#include "machine/parts.h"

// Hands the door's file calls to whichever machine is in use: machine_files() is asked afresh at
// each call, and the arguments and the result pass through unchanged. Nothing is kept here between
// calls; what an open file needs travels in the caller's MachineFile. Two routines do not go
// through machine_files(): files_is_open reads the record itself, and files_hold_appended goes
// straight to the host files.
int files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing) {
  return machine_files().open(f, path, access, sharing);
}
int files_create(MachineFile* f, std::string_view path, FileSharing sharing) {
  return machine_files().create(f, path, sharing);
}
int files_open_or_create(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  return machine_files().open_or_create(f, path, sharing, permissions);
}
IoStatus files_open_append(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions) {
  return machine_files().open_append(f, path, sharing, permissions);
}
IoStatus files_append(MachineFile* f, const void* buffer, std::size_t count) {
  return machine_files().append(f, buffer, count);
}
int files_create_temp(MachineFile* f, std::string_view dir) { return machine_files().create_temp(f, dir); }
int files_read(MachineFile* f, void* buffer, std::size_t count, std::size_t* got) {
  return machine_files().read(f, buffer, count, got);
}
int files_write(MachineFile* f, const void* buffer, std::size_t count) {
  return machine_files().write(f, buffer, count);
}
int files_seek(MachineFile* f, std::uint64_t offset) { return machine_files().seek(f, offset); }
int files_size(MachineFile* f, std::uint64_t* size) { return machine_files().size(f, size); }
int files_truncate(MachineFile* f, std::uint64_t size) { return machine_files().truncate(f, size); }
int files_sync(MachineFile* f) { return machine_files().sync(f); }
// Both machines' files are the host's, so the held bytes are too.
void files_hold_appended(MachineFile* f, std::uint64_t size) {
  // A closed record holds -1, which must not reach the host files as a descriptor. With size 200
  // and a file grown to 300 bytes, bytes 200 to 299 are the ones held.
  if (files_is_open(f)) host_files_hold_appended(f->fd, size);
}
int files_close(MachineFile* f) { return machine_files().close(f); }
// Takes names, not a record, so a file still open under from keeps its old name in f->path.
int files_rename(std::string_view from, std::string_view to) { return machine_files().rename(from, to); }
int files_remove(std::string_view path) { return machine_files().remove(path); }
int files_copy_mode_and_owner(MachineFile* f, std::string_view from_path) {
  return machine_files().copy_mode_and_owner(f, from_path);
}
std::string files_link_target(std::string_view path) { return machine_files().link_target(path); }
int files_sync_directory(std::string_view dir) { return machine_files().sync_directory(dir); }
int files_list_directory(std::string_view dir, std::vector<std::string>* names) {
  return machine_files().list_directory(dir, names);
}

IoStatus files_may_write(std::string_view path) { return machine_files().may_write(path); }
// The answer holds for this moment: nothing is kept open or locked, so a later files_open can
// still fail.
IoStatus files_may_open(std::string_view path) { return machine_files().may_open(path); }
bool files_replacement_stands_in(MachineFile* f) { return machine_files().replacement_stands_in(f); }
bool files_take_no_locking_notice() { return machine_files().take_no_locking_notice(); }

// Descriptor 0 is a valid one, so the test is for negative, not for zero.
bool files_is_open(const MachineFile* f) { return f->fd >= 0; }

// Replacing a drop file's contents crash-safely (a temporary file renamed over
// it), and finding a file by name in any case.

#include <algorithm>
#include <string>
#include <vector>

#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/file_notice.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/text.h"
#include "machine/files.h"
#include "machine/io_error.h"
#include "machine/machine.h"

namespace {
/// The directory part of path with its separator; "" for a bare name.
std::string_view directory_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

/// Why a write-back step failed: the door's error number and the system's text.
struct Failure {
  int error = kIoOk;
  std::string cause;
};

/// Runs one machine step; on its failure records it in *failure (the first
/// failure only) and returns false.
bool step(const IoStatus& result, Failure* failure) {
  if (result.ok()) return true;
  if (failure->error == kIoOk) *failure = Failure{result.code, result.text};
  return false;
}

/// A step on the open file f, whose failure f keeps with its text.
bool step(const MachineFile& f, int result, Failure* failure) {
  return result == kIoOk || step(IoStatus{result, f.failed.text}, failure);
}

int read_whole(MachineFile* f, std::string* bytes) {
  std::uint64_t size = 0;
  if (int error = files_size(f, &size)) return error;
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  int error = files_read(f, bytes->data(), bytes->size(), &got);
  bytes->resize(got);
  return error;
}

/// How a replacement went. InPlace: no fresh file can stand in for the old
/// one (the directory takes none, the rename is refused, the fresh file
/// cannot carry the old one's attributes, or the file is not one a fresh
/// file may replace at all); nothing has changed, and the file is to be
/// rewritten where it is.
enum class Outcome { Done, InPlace, Failed };

/// The crash-safe form: a fresh file in the same directory, filled, given
/// the old file's owner, group, mode, ACL and extended attributes, flushed,
/// then renamed over it. InPlace when the directory takes no new file (or
/// refuses the rename) or the fresh file cannot take what the old one
/// carries: nothing has changed and no temporary file is left.
Outcome replace_atomically(const std::string& path, std::string_view contents, Failure* failure) {
  std::string_view dir = directory_of(path);
  MachineFile temp;
  if (files_create_temp(&temp, dir) != kIoOk) return Outcome::InPlace;
  bool written = step(temp, files_write(&temp, contents.data(), contents.size()), failure);
  bool owned = written && files_copy_mode_and_owner(&temp, path) == kIoOk;
  // The data and the inode on the disk before the rename, so a power cut
  // never leaves the name on a file that is empty or not the BBS's.
  bool synced = owned && step(temp, files_sync(&temp), failure);
  // A close can report a write the disk refused late, so it counts too.
  bool closed = step(temp, files_close(&temp), failure);
  if (!written || (owned && !synced) || !closed) {
    files_remove(temp.path);
    return Outcome::Failed;
  }
  if (!owned || files_rename(temp.path, path) != kIoOk) {
    files_remove(temp.path);
    return Outcome::InPlace;
  }
  // Flushing the directory makes the rename itself survive a power cut. Its
  // failure changes nothing now.
  files_sync_directory(dir);
  return Outcome::Done;
}

/// The form the BBS itself uses: the open file rewritten from its start,
/// cut to the new length and flushed. It keeps the inode, its owner, group,
/// mode and links, but is not crash-safe. After a failure the old bytes are
/// put back as far as the disk still takes them.
Outcome rewrite_in_place(MachineFile* f, std::string_view contents, const std::string& old, Failure* failure) {
  bool written = step(*f, files_seek(f, 0), failure) &&
                 step(*f, files_write(f, contents.data(), contents.size()), failure) &&
                 step(*f, files_truncate(f, contents.size()), failure) && step(*f, files_sync(f), failure);
  if (written) return Outcome::Done;
  if (files_seek(f, 0) == kIoOk && files_write(f, old.data(), old.size()) == kIoOk) {
    files_truncate(f, old.size());
    files_sync(f);
  }
  return Outcome::Failed;
}
}  // namespace

bool replace_file_contents(std::string_view given_path, std::string_view contents, bool retry_open) {
  // A drop file the BBS reaches through a symbolic link is replaced where it
  // lives, so the link stays and the BBS reads the new contents through it.
  std::string target = files_link_target(given_path);
  // The door may write only what the file's own permissions let it write:
  // asked of the file itself, by the effective ids, before anything else.
  // The open refuses anything but a regular file (a link to a device).
  Failure failure;
  MachineFile file;
  if (!step(files_may_write(target), &failure) || !step(file, open_for_rewrite(&file, target, retry_open), &failure)) {
    notice_write_back_failed(given_path, failure.cause);
    return false;
  }
  std::string old;
  Outcome outcome = Outcome::Failed;
  if (step(file, read_whole(&file, &old), &failure)) {
    // The replacement can stand in for the old file only when it can carry
    // the same owner and group and the file has no other name; else, or
    // when the directory takes no new file or the replacement cannot take
    // the old file's attributes, the file is rewritten where it is.
    outcome = files_replacement_stands_in(&file) ? replace_atomically(target, contents, &failure)
                                                 : Outcome::InPlace;
    if (outcome == Outcome::InPlace) outcome = rewrite_in_place(&file, contents, old, &failure);
  }
  files_close(&file);
  if (outcome == Outcome::Done) return true;
  notice_write_back_failed(given_path, failure.cause);
  std::string place(given_path);
  fail_checked_io(failure.error, place.c_str());
}

std::string find_file_ignoring_case(std::string_view dir, std::string_view name) {

  std::string exact = std::string(dir) + std::string(name);
  if (file_exists(exact)) return exact;
  std::vector<std::string> entries;
  files_list_directory(dir, &entries);
  std::string want = upper_case(name);
  std::vector<std::string> matches;
  for (const std::string& entry : entries)
    if (upper_case(entry) == want) matches.push_back(entry);
  if (matches.empty()) return exact;
  // Several spellings in one directory: take one the same way every time.
  std::sort(matches.begin(), matches.end());
  return std::string(dir) + matches.front();
}

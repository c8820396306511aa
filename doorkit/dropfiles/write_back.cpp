// Replacing a drop file's contents crash-safely (a temporary file renamed over
// it), and finding a file by name in any case.

#include <algorithm>
#include <string>
#include <vector>

#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/text.h"
#include "machine/files.h"

namespace {
/// The directory part of path with its separator; "" for a bare name.
std::string_view directory_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

/// Fills the open temporary file and makes it ready to take path's place.
bool fill_temp(MachineFile* temp, std::string_view path, std::string_view contents) {
  return files_write(temp, contents.data(), contents.size()) == 0 &&
         files_copy_mode_and_owner(temp, path) == 0 && files_sync(temp) == 0;
}
}  // namespace

bool replace_file_contents(std::string_view given_path, std::string_view contents) {
  // A drop file the BBS reaches through a symbolic link is replaced where it
  // lives, so the link stays and the BBS reads the new contents through it.
  std::string target = files_link_target(given_path);
  std::string_view path = target;
  std::string_view dir = directory_of(path);
  MachineFile temp;
  if (files_create_temp(&temp, dir) != 0) return false;
  bool filled = fill_temp(&temp, path, contents);
  // A close can report a write the disk refused late, so it counts too.
  bool closed = files_close(&temp) == 0;
  if (!filled || !closed || files_rename(temp.path, path) != 0) {
    files_remove(temp.path);
    return false;
  }
  // The new contents are in place; flushing the directory makes the rename
  // itself survive a power cut. Its failure changes nothing now.
  files_sync_directory(dir);
  return true;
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

// Opening files other nodes may hold open too, with the retry schedule, and the
// small checked routines around it.

#include "doorkit/files/shared_file.h"

#include "doorkit/files/lock_notice.h"
#include "doorkit/files/text_file.h"
#include "doorkit/session.h"
#include "doorkit/text.h"
#include "machine/clock.h"
#include "machine/io_error.h"
#include "machine/machine.h"

namespace {

constexpr int kImmediateAttempts = 5;
constexpr int kLastAttempt = 51;
constexpr std::uint32_t kWaitStepMs = 20;
constexpr std::size_t kEndOfFileWindow = 128;
constexpr char kEndOfFileMark = 26;
// A log file the door creates: its records are for the sysop and his group.
constexpr unsigned kLogFilePermissions = 0640;

char upper_mode(char mode) { return mode >= 'a' && mode <= 'z' ? static_cast<char>(mode - 32) : mode; }

// A DOS open mode byte: access in bits 0-2 (0 read, 1 write, 2 read/write),
// sharing in bits 4-6 (0 compatibility, 1 deny all, 2 deny write, 3 deny
// read, 4 deny none). POSIX locks have no "deny read" of their own, so it
// and deny all become the exclusive lock; compatibility locks by access.
FileSharing sharing_of_dos_mode(std::uint8_t mode) {
  bool reads_only = (mode & 0x07) == 0;
  switch ((mode >> 4) & 0x07) {
    case 4: return FileSharing::DenyNone;
    case 2: return reads_only ? FileSharing::Shared : FileSharing::Exclusive;
    case 0: return reads_only ? FileSharing::Shared : FileSharing::Exclusive;
    default: return FileSharing::Exclusive;
  }
}

FileAccess access_of_dos_mode(std::uint8_t mode) {
  return (mode & 0x07) == 0 ? FileAccess::Read : FileAccess::ReadWrite;
}

// The retry schedule both open routines share: attempt runs once per try and
// returns the I/O result; only access denied (5) is tried again.
template <typename Attempt>
int open_with_retry(std::string_view name, Attempt attempt) {
  std::uint8_t counter = 0;
  int result = kIoOk;
  do {
    ++counter;
    if (counter > kImmediateAttempts) clock_delay_ms(counter * kWaitStepMs);
    result = attempt();
  } while (result == kIoAccessDenied && counter < kLastAttempt);
  if (result == kIoOk) notice_if_unlocked(name);
  return result;
}

// Creates the file when it is missing. Between the existence test and the
// create another node may have made the file and written to it, so the
// create never truncates: it makes a new file or opens the one there. A
// name that is a symbolic link to a log not made yet (one log for every
// node) gets the log created where the link leads.
IoStatus create_if_missing(std::string_view name, unsigned permissions = 0666) {
  if (file_exists(name)) return {};
  MachineFile created;
  if (files_open_or_create(&created, name, FileSharing::DenyNone, permissions) != kIoOk) return created.failed;
  files_close(&created);
  return {};
}

// X: create the file when it is missing, then append.
char resolve_mode(std::string_view name, char mode) {
  char upper = upper_mode(mode);
  if (upper != 'X') return upper;
  create_if_missing(name);
  return 'A';
}

int open_record_file(SharedFile& f, std::string_view name, char mode) {
  switch (mode) {
    case 'R':
    case 'A': {
      FileAccess access = access_of_dos_mode(door.record_file_mode);
      // A record that is only read is opened for reading where the file's
      // permissions give the door no more (a BBS's 0644 EXITINFO.BBS): the
      // write-back asks again, and fails, when it comes to writing.
      if (mode == 'R' && access == FileAccess::ReadWrite && files_may_write(name).code == kIoAccessDenied)
        access = FileAccess::Read;
      if (int error = files_open(&f.file, name, access, sharing_of_dos_mode(door.record_file_mode))) return error;
      if (mode == 'R') return kIoOk;
      std::uint64_t size = 0;
      int error = files_size(&f.file, &size);
      if (!error) error = files_seek(&f.file, size / f.record_size * f.record_size);
      if (error) files_close(&f.file);
      return error;
    }
    case 'W': return files_create(&f.file, name, FileSharing::Exclusive);
    default: return kIoInvalidHandle;
  }
}

// Positions an appended text file at its end, first cutting it at the first
// end-of-file mark among its last bytes.
int position_for_append(MachineFile& file) {
  std::uint64_t size = 0;
  if (int error = files_size(&file, &size)) return error;
  std::uint64_t from = size > kEndOfFileWindow ? size - kEndOfFileWindow : 0;
  char tail[kEndOfFileWindow];
  std::size_t got = 0;
  if (int error = files_seek(&file, from)) return error;
  if (int error = files_read(&file, tail, static_cast<std::size_t>(size - from), &got)) return error;
  for (std::size_t i = 0; i < got; ++i) {
    if (tail[i] == kEndOfFileMark) {
      size = from + i;
      if (int error = files_truncate(&file, size)) return error;
      break;
    }
  }
  return files_seek(&file, size);
}

int open_text_file(TextFile& f, std::string_view name, char mode) {
  switch (mode) {
    case 'R': return files_open(&f.file, name, FileAccess::Read, FileSharing::Shared);
    case 'W':
      f.writing = true;
      return files_create(&f.file, name, FileSharing::Exclusive);
    case 'A': {
      f.writing = true;
      if (int error = files_open(&f.file, name, FileAccess::ReadWrite, FileSharing::Exclusive)) return error;
      int error = position_for_append(f.file);
      if (error) files_close(&f.file);
      return error;
    }
    default: return kIoInvalidHandle;
  }
}

}  // namespace

bool open_shared_file(SharedFile& f, std::string_view name, char mode, std::uint16_t record_size) {
  char resolved = resolve_mode(name, mode);
  return open_with_retry(name, [&] {
    // Bound afresh for every attempt: whatever the variable held is let go.
    if (files_is_open(&f.file)) files_close(&f.file);
    f = SharedFile{};
    f.record_size = record_size ? record_size : 1;
    int error = open_record_file(f, name, resolved);
    f.open = error == kIoOk;
    return error;
  }) == kIoOk;
}

bool open_shared_text(TextFile& f, std::string_view name, char mode) {
  char resolved = resolve_mode(name, mode);
  return open_with_retry(name, [&] { return open_text_attempt(f, name, resolved); }) == kIoOk;
}

int open_for_rewrite(MachineFile* f, std::string_view name, bool retry) {
  auto attempt = [&] {
    if (files_is_open(f)) files_close(f);
    return files_open(f, name, FileAccess::ReadWrite, FileSharing::Exclusive);
  };
  if (retry) return open_with_retry(name, attempt);
  int error = attempt();
  if (error == kIoOk) notice_if_unlocked(name);
  return error;
}

int open_text_attempt(TextFile& f, std::string_view name, char mode) {
  if (files_is_open(&f.file)) files_close(&f.file);
  f = TextFile{};
  f.name = std::string(name);
  int error = open_text_file(f, name, upper_mode(mode));
  f.open = error == kIoOk;
  if (f.open) notice_if_unlocked(name);
  return error;
}

bool file_exists(std::string_view name, std::string* why) {
  // Asked of the file system, not by opening the file for reading and
  // writing and closing it again: that was a second open of the drop file
  // and of the configuration at every start, which a BBS watching its files
  // would see; the answer is the one that open would give.
  IoStatus found = files_may_open(name);
  bool exists = found.ok() || found.code == kIoAccessDenied;
  if (!exists && why) *why = found.text;
  return exists;
}

bool close_shared_file(SharedFile& f) {
  f.open = false;
  return files_close(&f.file) == kIoOk;
}

bool close_shared_text(TextFile& f) { return close_text_result(f) == kIoOk; }

int close_text_result(TextFile& f) {
  bool was_open = f.open;
  f.open = false;
  f.buffer.clear();
  f.pos = 0;
  f.at_end_of_data = false;
  int error = files_close(&f.file);
  return was_open ? error : kIoFileNotOpen;
}

bool create_empty_file(std::string_view name) {
  TextFile f;
  if (!open_shared_text(f, name, 'W')) return false;
  return close_shared_text(f);
}

bool append_line_to_file(std::string_view name, std::string_view line) {
  TextFile f;
  std::string why;
  if (!append_line_held(f, name, line, &why)) return false;
  return close_shared_text(f);
}

bool append_line_held(TextFile& f, std::string_view name, std::string_view line, std::string* why) {
  // A file that could not be made is why the open finds none.
  IoStatus not_made = create_if_missing(name);
  if (!open_shared_text(f, name, 'A')) {
    *why = not_made.ok() ? f.file.failed.text : not_made.text;
    return false;
  }
  std::uint64_t end = 0;
  if (files_size(&f.file, &end) == kIoOk) files_hold_appended(&f.file, end);
  text_write_line(f, text_piece(line, 1, 255));
  return true;
}

bool append_log_line(std::string_view name, std::string_view line, std::string* why) {
  // Created by the open itself, which follows no link: nothing is made
  // where a link planted under the name leads.
  MachineFile file;
  IoStatus status;
  open_with_retry(name, [&] {
    if (files_is_open(&file)) files_close(&file);
    status = files_open_append(&file, name, FileSharing::Exclusive, kLogFilePermissions);
    return status.code;
  });
  if (status.ok()) {
    // One write of the whole line under the exclusive lock: a reader that
    // takes no lock still never sees half of it, and a line that does not
    // fit is taken out again.
    std::string whole(line);
    whole += '\n';
    status = files_append(&file, whole.data(), whole.size());
  }
  if (files_is_open(&file)) {
    if (files_close(&file) != kIoOk && status.ok()) status = file.failed;
  }
  if (!status.ok() && why) *why = status.text;
  return status.ok();
}

void read_record_bytes(SharedFile& f, void* buffer, std::size_t count, const char* place) {
  std::size_t got = 0;
  int error = f.open ? files_read(&f.file, buffer, count, &got) : kIoFileNotOpen;
  if (!error && got < count) error = kIoReadPastEnd;
  if (error) fail_checked_io(error, place);
}

void write_record_bytes(SharedFile& f, const void* buffer, std::size_t count, const char* place) {
  int error = f.open ? files_write(&f.file, buffer, count) : kIoFileNotOpen;
  if (error) fail_checked_io(error, place);
}

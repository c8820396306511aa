// The check every drop-file target makes on one drop file already on disk:
// the reader either takes it or ends the door with a run-time error; after a
// read, the write-back succeeds, the file it leaves is read again without
// complaint, and a second round of reading and writing leaves the same bytes
// (so the record the re-read gives is the record that was written).
#pragma once

#include <string>

#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/session.h"
#include "fuzz_support.h"
#include "machine/console.h"

/// Defaults, then the drop file at path; the status the door ended with, or
/// -1 when the read returned.
inline int fuzz_open_drop_file(const std::string& path) {
  fuzz_reset();
  door_init_defaults();
  return fuzz_exit_status_of([&] { open_drop_file(path); });
}

/// A failed read must be one of the readers' run-time errors, reported.
inline void fuzz_check_read_failure(int status) {
  FUZZ_CHECK(status == 100 || status == 106);
  FUZZ_CHECK(console_transcript().find("Runtime error " + std::to_string(status)) != std::string::npos);
}

/// The caller's fields most of the door acts on, to compare two reads by.
struct FuzzCallerFields {
  std::string user_name, location, data_phone, voice_phone;
  std::uint16_t com_port, baud_rate, security_level, time_left;
  GraphicsMode graphics_mode;
  bool operator==(const FuzzCallerFields&) const = default;
};
inline FuzzCallerFields fuzz_caller_fields() {
  return {door.user_name.str(), door.location.str(), door.data_phone.str(), door.voice_phone.str(),
          door.com_port, door.baud_rate, door.security_level, door.time_left, door.graphics_mode};
}

/// Reads the drop file at path; after a successful read of a kind that is
/// written back, writes it back and reads and writes it again.
inline void fuzz_drop_file_round(const std::string& path, DropFileKind kind) {
  int status = fuzz_open_drop_file(path);
  if (status != -1) return fuzz_check_read_failure(status);
  FUZZ_CHECK(door.drop_file_kind == kind);
  if (kind == DropFileKind::Dorinfo) return;

  FUZZ_CHECK(fuzz_exit_status_of([] { FUZZ_CHECK(write_drop_file()); }) == -1);
  std::string written = fuzz_read_file(path);
  FuzzCallerFields first = fuzz_caller_fields();

  FUZZ_CHECK(fuzz_open_drop_file(path) == -1);
  FUZZ_CHECK(fuzz_caller_fields() == first);
  FUZZ_CHECK(fuzz_exit_status_of([] { FUZZ_CHECK(write_drop_file()); }) == -1);
  FUZZ_CHECK(fuzz_read_file(path) == written);
}

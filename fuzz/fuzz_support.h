// Shared support for the fuzz targets: a fresh door on the virtual machine
// for each input, a private scratch directory for inputs that must be files,
// and the one rule every target applies: a reader may end the door (the
// virtual machine throws ProcessExit), but anything else that escapes, or a
// check that fails, is a finding and aborts the run.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "doorkit/session.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_machine.h"
#include "verifier/verifier.h"

/// Puts the process on a freshly reset virtual machine with default records.
inline void fuzz_reset() {
  machine_use_virtual();
  door = DoorSession{};
  verifier_reset_state();
}

/// A finding: names what broke and aborts, so libFuzzer keeps the input.
[[noreturn]] inline void fuzz_finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) fuzz_finding(#cond); \
  } while (0)

/// The descriptors this process has open.
inline std::set<int> fuzz_open_descriptors() {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  return fds;
}

/// Runs body; returns -1 when it returned, else the status the door ended
/// with. Any other exception is left to abort the run. A body that returns
/// must have closed every file it opened. One that ends the door may leave
/// files open, as a real process ending does; here, where the end is an
/// exception and the process goes on, those descriptors are closed for it.
template <typename Body>
int fuzz_exit_status_of(Body body) {
  std::set<int> before = fuzz_open_descriptors();
  try {
    body();
  } catch (const ProcessExit& e) {
    for (int fd : fuzz_open_descriptors())
      if (!before.count(fd)) close(fd);
    return e.status;
  }
  for (int fd : fuzz_open_descriptors())
    if (!before.count(fd)) fuzz_finding("a file left open");
  return -1;
}

/// A scratch directory of this process, made once, below $TMPDIR or /tmp.
/// Its files are rewritten by each input; the directory stays for the run.
inline const std::string& fuzz_scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zembo-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzz_finding("no scratch directory");
    return pattern;
  }();
  return dir;
}

/// Writes bytes to the file name inside the scratch directory; its full path.
inline std::string fuzz_write_file(std::string_view name, std::string_view bytes) {
  std::string path = fuzz_scratch_dir() + "/" + std::string(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fuzz_finding("cannot write scratch file");
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fuzz_finding("short write");
  std::fclose(f);
  return path;
}

/// The whole content of a file ("" when it cannot be read).
inline std::string fuzz_read_file(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, got);
  std::fclose(f);
  return out;
}

// Drop-file tests work on real files in a fresh temporary directory, on the
// virtual machine, whose file faults they can inject.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door_test.h"
#include "doorkit/dropfiles/dropfile.h"
#include "machine/virtual/virtual_files.h"
#include "tools/board.h"

/// The whole of a file's bytes ("" when it can't be read).
inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DropFileTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "zembo-drop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
    DoorTest::TearDown();
  }

  /// The full path of name in the test's directory.
  std::string at(const std::string& name) const { return dir_ + name; }

  void write_file(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
    // A fresh file each time: a reader that ended the door with a run-time
    // error in an earlier round left its descriptor, and its lock, open in
    // the test process, where no process end closes it.
    std::filesystem::remove(at(name));
    std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  std::string read_file(const std::string& name) const { return file_bytes(at(name)); }

  /// The names in the test's directory, sorted: a write-back leaves no
  /// temporary file behind.
  std::vector<std::string> directory_names(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(at(sub))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

/// An EXITINFO.BBS record of filler with empty-enough texts, every byte
/// set, for tests of the write-back itself, where the values do not
/// matter but a byte lost must show.
inline std::string plain_exitinfo_file() {
  std::string r(2363, '\x5A');
  for (std::size_t at : {241u, 277u, 507u, 543u, 628u, 644u, 660u, 666u, 1137u, 1146u, 1278u, 1284u}) r[at] = 3;
  return r;
}

/// A file's text split at CR LF, the last (empty) piece after the final
/// line end dropped.
inline std::vector<std::string> crlf_split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

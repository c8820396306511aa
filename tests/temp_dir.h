// A fresh directory for a test's files, removed with everything in it when
// the test ends. Tests of the machine's files, the shared-file routines and
// the readers of the door's files put their data here.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

struct TempDir {
  std::string path;

  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zembo-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The full name of a file in the directory.
  std::string file(std::string_view name) const { return path + "/" + std::string(name); }

  /// Writes a file of exactly these bytes; returns its full name.
  std::string write(std::string_view name, std::string_view bytes) const {
    std::string full = file(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }

  /// The bytes of a file ("" when it cannot be read).
  std::string read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

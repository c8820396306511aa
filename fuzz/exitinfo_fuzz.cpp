// EXITINFO.BBS, alone or with the DORINFO1.DEF beside it that gives the line
// and the sysop. The first byte chooses: 0 no companion; otherwise the next
// two bytes (little-endian) are the companion's length, taken from the rest,
// and what follows is the record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dropfile_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string companion = fuzz_scratch_dir() + "/DORINFO1.DEF";
  if (data[0] == 0 || rest.size() < 2) {
    unlink(companion.c_str());
  } else {
    std::size_t length = static_cast<std::uint8_t>(rest[0]) | static_cast<std::uint8_t>(rest[1]) << 8;
    rest.remove_prefix(2);
    length = length < rest.size() ? length : rest.size();
    fuzz_write_file("DORINFO1.DEF", rest.substr(0, length));
    rest.remove_prefix(length);
  }
  std::string path = fuzz_write_file("EXITINFO.BBS", rest);
  fuzz_drop_file_round(path, DropFileKind::ExitInfo);
  return 0;
}

// DORINFO1.DEF as the BBS might leave it, any bytes at all.
#include <cstddef>
#include <cstdint>

#include "dropfile_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = fuzz_write_file("DORINFO1.DEF", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz_drop_file_round(path, DropFileKind::Dorinfo);
  return 0;
}

// The verifier's configuration file, any bytes at all: it loads, or the door
// ends with the run-time error of a level that is not a number.
#include <cstddef>
#include <cstdint>

#include "doorkit/session.h"
#include "fuzz_support.h"
#include "machine/console.h"
#include "verifier/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = fuzz_write_file("ZEMBO.CFG", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz_reset();
  door_init_defaults();
  int status = fuzz_exit_status_of([&] { load_configuration(path); });
  if (status != -1) {
    FUZZ_CHECK(status == 106 || status == 100);
    FUZZ_CHECK(console_transcript().find("Runtime error " + std::to_string(status)) != std::string::npos);
  }
  return 0;
}

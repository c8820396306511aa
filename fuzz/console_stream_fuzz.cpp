// zembo-console's reader of what a door sends over the node's socket, on any
// bytes a door (or whatever listens under a door's name) might send. The
// first byte is how many bytes arrive at a time (1 to 256); the rest is the
// stream. Whatever comes, the screen model keeps its cursor on the screen,
// the reader holds no more than one message short of whole beside what the
// last read brought, and a broken stream stays broken.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "machine/linux/console/console_protocol.h"

namespace cp = console_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t step = static_cast<std::size_t>(data[0]) + 1;
  cp::Reader reader;
  cp::Message m;
  ConsoleModel model{};
  model.cursor_x = model.cursor_y = 1;
  bool was_broken = false;
  for (std::size_t at = 1; at < size; at += step) {
    std::size_t n = std::min(step, size - at);
    cp::reader_feed(&reader, reinterpret_cast<const char*>(data + at), n);
    while (cp::reader_next(&reader, &m)) {
      FUZZ_CHECK(m.payload.size() <= cp::kMaxPayload);
      if (m.type == cp::kInfo) {
        cp::DoorInfo info;
        cp::parse_info(m.payload, &info);
      } else {
        cp::apply(&model, m);
      }
      FUZZ_CHECK(model.cursor_x >= 1 && model.cursor_x <= kConsoleColumns);
      FUZZ_CHECK(model.cursor_y >= 1 && model.cursor_y <= kConsoleRows);
    }
    FUZZ_CHECK(reader.buffer.size() < 3 + cp::kMaxPayload);
    FUZZ_CHECK(!was_broken || reader.broken);
    FUZZ_CHECK(!reader.broken || reader.buffer.empty());
    was_broken = reader.broken;
  }
  return 0;
}

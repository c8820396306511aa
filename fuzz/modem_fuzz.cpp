// The simulated modem's command parser and on-line mode, fed what a door
// might send its modem: any bytes, at moments the input chooses. A byte FEh
// followed by n lets n x 100 ms pass (guard times, dialling, rings); FDh
// toggles DTR. The line must keep its clock promises throughout.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  SimConfig config;
  config.start_connected = data[0] & 1;
  config.caller_scripted = false;
  config.caller_no_answer = data[0] & 2;
  config.caller_busy = data[0] & 4;
  SimWorld world;
  sim_init(world, config, 0);
  std::uint64_t now = 0;
  bool dtr = true;
  auto pass = [&](std::uint64_t until) {
    // Serve each event on the way; the world's next event is always ahead.
    for (int events = 0; events < 1000; ++events) {
      std::uint64_t next = sim_next_event(world);
      FUZZ_CHECK(next > world.now);
      if (next > until) break;
      sim_advance(world, next);
    }
    sim_advance(world, until);
    now = until;
    sim_dte_take(world, SimSide::Bbs);
    sim_dte_take(world, SimSide::Caller);
  };
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      pass(now + 100u * data[++i]);
    } else if (data[i] == 0xFD) {
      dtr = !dtr;
      sim_set_dtr(world, SimSide::Bbs, dtr);
    } else {
      sim_dte_send(world, SimSide::Bbs, std::string_view(reinterpret_cast<const char*>(data + i), 1));
    }
  }
  pass(now + 120000);
  return 0;
}

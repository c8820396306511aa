// Fixture for the simulated line: a world on a plain time the test moves,
// with helpers that read as the line's story.
#pragma once

#include <string>

#include "door_test.h"
#include "sim/sim.h"

class SimTest : public DoorTest {
 protected:
  SimWorld world;

  /// A world with both ends idle and the caller's terminal driven by the test.
  void start_idle(SimConfig config = {}) {
    config.start_connected = false;
    config.caller_scripted = false;
    sim_init(world, config);
  }
  /// A world as the door finds it: the caller on line.
  void start_connected(SimConfig config = {}) {
    config.start_connected = true;
    config.caller_scripted = !config.script.empty();
    sim_init(world, config);
  }

  void bbs_types(std::string_view bytes) { sim_dte_send(world, SimSide::Bbs, bytes); }
  void caller_types(std::string_view bytes) { sim_dte_send(world, SimSide::Caller, bytes); }
  std::string bbs_sees() { return sim_dte_take(world, SimSide::Bbs); }
  std::string caller_sees() { return sim_dte_take(world, SimSide::Caller); }
  void after(std::uint64_t ms) { sim_advance(world, world.now + ms); }
  SimModem& bbs() { return world.modems[0]; }
  SimModem& caller() { return world.modems[1]; }
};

inline std::string verbose(std::string_view text) {
  return "\r\n" + std::string(text) + "\r\n";
}

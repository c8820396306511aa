// What the parts of the simulated line share among themselves: the modem,
// the exchange and the scripted caller call each other through these. The
// public interface is sim/sim.h.
#pragma once

#include "sim/sim.h"

/// Result codes, numbered as the modem sends them in numeric form.
enum class SimResult : std::uint8_t {
  Ok = 0,
  Connect = 1,
  Ring = 2,
  NoCarrier = 3,
  Error = 4,
  NoDialtone = 6,
  Busy = 7,
  NoAnswer = 8,
  None = 255,  ///< nothing to report
};

inline SimModem& sim_modem(SimWorld& w, SimSide side) {
  return w.modems[static_cast<int>(side)];
}
inline const SimModem& sim_modem(const SimWorld& w, SimSide side) {
  return w.modems[static_cast<int>(side)];
}
inline SimSide sim_other(SimSide side) {
  return side == SimSide::Bbs ? SimSide::Caller : SimSide::Bbs;
}

/// Appends a line to the trace when tracing.
void sim_note(SimWorld& w, SimSide side, std::string_view what);

// modem.cpp
void modem_factory(SimSettings& settings);
/// One byte from the terminal side, without settling the world.
void modem_feed(SimWorld& w, SimSide side, std::uint8_t byte);
/// Bytes from the modem to its terminal side.
void modem_out(SimWorld& w, SimSide side, std::string_view bytes);
void modem_result(SimWorld& w, SimSide side, SimResult result);
/// Goes on hook, leaving any call, then reports result.
void modem_hang_up(SimWorld& w, SimSide side, SimResult result);
/// Serves the modem's own timers that are due.
void modem_fire(SimWorld& w, SimSide side);
/// Data from the far end of the call.
void modem_from_line(SimWorld& w, SimSide side, std::string_view bytes);

// exchange.cpp
/// Starts dialling digits; false when dial holds a character no dial string may.
bool exchange_dial(SimWorld& w, SimSide side, std::string_view dial);
/// ATA: true when a ringing call was answered.
bool exchange_answer(SimWorld& w, SimSide side);
/// The side leaves its call (hung up); the far end learns of it.
void exchange_leave(SimWorld& w, SimSide side);
/// Serves the call's event when it is due.
void exchange_fire(SimWorld& w);
/// Runs everything due at the world's time.
void sim_settle(SimWorld& w);

// caller.cpp
/// Lets the scripted caller act on what he has seen and on his timers.
void person_run(SimWorld& w);
/// What the caller's terminal receives.
void person_sees(SimWorld& w, std::string_view bytes);

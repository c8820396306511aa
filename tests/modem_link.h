// The simulated modem line on the far end of the door's virtual serial port:
// the BBS modem's terminal side is the door's COM port, and the world is
// advanced by the virtual clock like any other device. What the modem was
// sent is kept with the virtual time it arrived, so a test can read the
// commands the door gave it and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim.h"

struct ModemBytes {
  std::uint64_t at_ms;
  std::string bytes;
};

struct ModemLink {
  SimWorld world;
  std::uint16_t port = 0;
  bool dtr = true;
  bool carrier = false;
  std::vector<ModemBytes> sent;  ///< what the door sent the BBS modem, by time
  std::vector<std::uint64_t> carrier_up_at;    ///< when the carrier came up, each time
  std::vector<std::uint64_t> carrier_down_at;  ///< when it dropped, each time
  std::string caller_screen;     ///< everything the caller's terminal received
};

/// Builds the world from config and puts it on the far end of port. The
/// link must outlive the door's run; modem_link_detach takes it off.
void modem_link_attach(ModemLink& link, const SimConfig& config, std::uint16_t port = 0);
void modem_link_detach(ModemLink& link);

/// Everything the door sent the modem, as one text.
std::string modem_link_all_sent(const ModemLink& link);
/// The virtual time by which the modem had received all of text (its first
/// occurrence), or kSimNever.
std::uint64_t modem_link_sent_at(const ModemLink& link, std::string_view text);

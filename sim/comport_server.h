// The server end of a networked serial port (Telnet with Com Port Control)
// in front of the BBS modem of a simulated world: what a door on an
// rfc2217:// port talks to. It only turns bytes into bytes; the caller of
// these routines owns the socket and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/sim.h"
#include "telnet/telnet.h"

struct ComPortServer {
  TelnetDecoder decoder;
  TelnetNegotiation options;
  std::uint8_t modemstate_mask = 0xFF;
  std::uint8_t linestate_mask = 0;
  std::uint8_t reported = 0;  ///< the line states last sent
  bool reported_once = false;
  bool suspended = false;  ///< the client asked us to hold its data
  // Settings the client may set and read back; the simulated line has no
  // speed or format, so they change nothing.
  std::uint32_t baudrate = 38400;
  std::uint8_t datasize = 8;
  std::uint8_t parity = 1;  // none
  std::uint8_t stopsize = 1;
  std::uint8_t flow = kControlFlowNone;
  std::uint8_t inbound_flow = kControlInboundNone;
  bool rts = true;
  bool brk = false;
};

/// Starts a connection: resets server and returns what to send first (the
/// offers of BINARY both ways, suppress-go-ahead and Com Port Control).
std::string comport_server_open(ComPortServer& server);

/// Takes bytes from the client: data goes to the BBS modem's terminal side,
/// commands are carried out. Returns the bytes to send back (answers to
/// negotiations and to Com Port Control commands).
std::string comport_server_input(ComPortServer& server, SimWorld& world, std::string_view bytes);

/// What the client should get now: the modem's data, escaped, and a
/// NOTIFY-MODEMSTATE as soon as a line has changed. A change is reported when
/// the mask holds either the line's state bit or its change bit.
std::string comport_server_output(ComPortServer& server, SimWorld& world);

/// The modem state byte of the BBS modem's lines (state bits only).
std::uint8_t comport_modem_state(const SimWorld& world);

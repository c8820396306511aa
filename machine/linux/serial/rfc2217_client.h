// The door's end of a networked serial port: Telnet with Com Port Control
// (RFC 2217) over TCP. BINARY both ways so data passes whole, IAC doubled
// going out and undone coming in (across reads too); DTR and flow control by
// SET-CONTROL, purges by PURGE-DATA, the carrier from NOTIFY-MODEMSTATE. The
// speed and line format are the server's and are never set. The server
// acts on the connection's bytes in order, so a command is not waited for,
// except the purge of what the server holds for the door: its
// acknowledgement, waited for a bounded time, marks the end of the input
// purged, and one the server once left unanswered is not waited for again.
#pragma once

#include <cstdint>
#include <string>

#include "telnet/telnet.h"

struct Rfc2217Line {
  TelnetDecoder decoder;
  TelnetNegotiation options;
  std::string to_send;            ///< encoded bytes (commands, escaped data) not yet sent
  std::string data;               ///< received data not yet taken by the port
  std::uint8_t modem_state = 0;   ///< the last NOTIFY-MODEMSTATE
  bool modem_known = false;       ///< a NOTIFY-MODEMSTATE has come
  int awaited = -1;               ///< the server's answer a command waits for, or -1
  bool unanswered[16] = {};       ///< by command: the server left one unanswered, so it is not waited for
  bool closed = false;            ///< the server closed the connection or it broke
};

/// How long a command waits for its acknowledgement, and a connection for
/// the server's agreement to Com Port Control.
constexpr int kRfc2217AnswerMs = 1000;
/// How long connecting may take.
constexpr int kRfc2217ConnectMs = 5000;

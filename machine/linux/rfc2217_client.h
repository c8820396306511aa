// The client side of RFC 2217 (Telnet Com Port Control) for the door's
// networked serial port.
#pragma once

struct Rfc2217Line {
  bool connected = false;
};

// The person's end of the simulated line: zembo-modemsim's caller port, where
// someone at a telnet client, or at a raw TCP one, is the caller at his
// terminal. It speaks enough telnet for the usual clients: it offers to echo
// and to suppress go-ahead, so Debian's telnet and busybox telnet go to
// character mode; it drops the client's answers and refuses its requests;
// and the CR LF or CR NUL a client sends for Return reaches the caller's
// modem as the one CR a terminal sends. It only turns bytes into bytes; the
// caller of these routines owns the socket.
#pragma once

#include <string>
#include <string_view>

#include "telnet/telnet.h"

struct PersonPort {
  TelnetDecoder decoder;
  TelnetNegotiation options;
  bool after_cr = false;  ///< the last byte typed was a CR: a LF or NUL next belongs to it
};

/// Starts a connection: resets port and returns what to send first
/// (IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD).
std::string person_port_open(PersonPort& port);

/// Takes bytes from the client and returns what the person typed, for his
/// modem; answers to the client's negotiation are appended to reply.
std::string person_port_input(PersonPort& port, std::string_view bytes, std::string& reply);

/// What the client gets of his modem's output: the bytes with IAC doubled.
std::string person_port_output(std::string_view bytes);

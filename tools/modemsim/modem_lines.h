// The modem-line rig's request protocol: with --door-tty the BBS modem's
// lines (DTR and RTS as the program on the line set them, DCD, DSR, CTS and
// RI as the modem has them) are served on a Unix socket to the rig's preload
// library (tests/rig/modem_lines_preload.cpp), which answers the modem-control
// ioctls of the program on the pseudo-terminal with them. Also where that
// library is found.
#pragma once

#include <string>

namespace modemsim {

struct DoorTty;
struct Line;

constexpr int kMaxLineClients = 16;

/// One request of the rig's preload library on the modem-lines socket: a
/// line "get", "bis BITS", "bic BITS", "set BITS" or "wait MASK", answered by
/// the lines as TIOCM bits in decimal; "wait" is answered once a line in
/// MASK differs from what it was when the request came.
struct LineClient {
  int fd = -1;
  std::string request;
  bool waiting = false;
  int mask = 0;
  int seen = 0;
};

/// The rig's preload library that the door on the pseudo-terminal needs: in
/// the package's library directory, or in the build tree's rig/, each found
/// from the directory this program runs from; "" when it is in neither.
/// Printed as "preload PATH" after everything else the start-up prints.
std::string rig_preload_path();

/// The line's modem lines as TIOCM bits.
int tty_lines(const Line& line);

/// Makes the modem-lines socket in a directory of its own; false after a
/// message. Its path is t.lines_path.
bool open_modem_lines(DoorTty& t);
/// Closes the socket and every client, and removes the socket and its directory.
void close_modem_lines(DoorTty& t);

/// Takes a client from the listener; one beyond kMaxLineClients is refused.
void accept_line_client(DoorTty& t);
/// Reads and serves what the client sent; closes it once it is answered,
/// when it asks what is not in the protocol or when it goes.
void serve_line_client(Line& line, LineClient& c);
/// Answers every wait whose lines have changed.
void answer_waits(Line& line);

}  // namespace modemsim

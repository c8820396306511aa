// The modems' terminal sides on pseudo-terminals, for the door's line with
// --door-tty and the caller's with --caller-tty. Writes never block: what the
// program on the line has not read yet waits in a backlog of bounded size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace modemsim {

constexpr std::size_t kMaxTtyBacklog = 1 << 20;  // what the program has not read; beyond it bytes are lost

/// A modem's terminal side on a pseudo-terminal: the program on the line
/// (the door, a getty, a terminal program) opens the slave, the master is
/// the modem's end.
struct Pty {
  int master = -1;
  int slave = -1;  ///< kept open, so the line stays when the program closes it
  std::string path;
  std::string backlog;  ///< the modem's bytes not yet taken by the pseudo-terminal
};

/// Opens a pseudo-terminal, raw until the program on it sets the line as it
/// likes (nothing echoed back); false after a message.
bool open_pty(Pty& p);
void close_pty(Pty& p);
/// Writes what the pseudo-terminal takes now of bytes and what waited before.
void pty_write(Pty& p, std::string_view bytes);
/// What the program on the pseudo-terminal wrote, for the modem ("" when nothing).
std::string pty_read(Pty& p);

}  // namespace modemsim

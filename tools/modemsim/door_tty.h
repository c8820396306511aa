// The BBS modem on a pseudo-terminal (--door-tty), kept as a serial port's
// driver keeps its line for the programs on it: the door, or a getty and the
// login it starts. Its modem lines reach those programs through
// modem_lines.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "sim/sim.h"
#include "tools/modemsim/modem_lines.h"
#include "tools/modemsim/pty.h"

namespace modemsim {

/// A serial port keeps DTR low this long after a hang-up before it opens
/// again (the driver's close_delay, 0.5 s unless setserial changed it).
constexpr std::uint64_t kCloseDelayMs = 500;

/// The BBS modem's pseudo-terminal and its modem lines. It acts as a serial
/// port's driver does around the programs that use it: when the session
/// whose controlling terminal the line is ends (the getty's login, the BBS)
/// and HUPCL is set, the line is hung up: DTR and RTS fall, and what the
/// modem says then reaches nobody; the next open of the line raises them
/// once the close delay has passed, and what the program writes before
/// that waits for it, as it would in a serial driver's open.
struct DoorTty {
  Pty pty;
  bool dtr = true, rts = true;          ///< as the program on the line set them
  std::uint64_t dtr_low_at = kSimNever; ///< when the modem acts on the door's lowered DTR
  std::uint32_t dtr_delay_ms = 50;      ///< the modem's DTR detect time
  bool dcd_was = false;
  bool hung_up = false;
  pid_t session = 0;       ///< the session the line is the controlling terminal of, or 0
  int session_ended = -1;  ///< a pidfd of that session's leader, readable once it has ended
  bool shut_down = false;  ///< hung up at the end of a session, until the line is opened again
  std::uint64_t shut_at = 0;         ///< when it was
  std::uint64_t reopen_at = kSimNever;  ///< when an open of the hung-up line raises DTR and RTS
  std::string held;        ///< written to the line before then, for the modem after
  int opens = -1;          ///< inotify on the slave: each open of the line
  int lines_listener = -1;
  std::string lines_dir, lines_path;
  LineClient clients[kMaxLineClients];
};

/// Opens the pseudo-terminal, a watch on its opens and the modem-lines
/// socket, and prints "door-tty PATH" and "modem-lines PATH"; false after a
/// message (what was opened is closed by close_door_tty).
bool open_door_tty(DoorTty& t);
void close_door_tty(DoorTty& t);

/// The door changed DTR: a rise reaches the modem at once, a drop once it has
/// lasted the modem's DTR detect time.
void door_sets_dtr(Line& line, bool raised);
/// The driver's upkeep of a turn: DTR drops that have lasted, a reopen whose
/// delay is over, a carrier lost, a new session on the line, and the waits
/// of the rig's clients whose lines changed.
void door_tty_tend(Line& line);

/// An open of the line was seen (the inotify descriptor woke).
void line_opened(Line& line);
/// The line's session has ended (its leader's pidfd woke).
void session_over(Line& line);
/// What the modem has for its terminal side goes to the pseudo-terminal.
void feed_tty(Line& line);
/// What the program wrote to the line goes to the modem.
void take_from_tty(Line& line);

}  // namespace modemsim

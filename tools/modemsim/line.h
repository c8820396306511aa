// One simulated line of zembo-modemsim: its world, the door on it (on RFC
// 2217 or the pseudo-terminal) and the caller's side (the scripted person,
// a person on telnet, a terminal program on a pseudo-terminal), and what one
// turn of the loop watches and serves of it.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/comport_server.h"
#include "sim/person_port.h"
#include "sim/sim.h"
#include "tools/modemsim/door_tty.h"
#include "tools/modemsim/options.h"
#include "tools/modemsim/ports.h"
#include "tools/modemsim/pty.h"

namespace modemsim {

/// One simulated line: its world, and the door and person on it.
struct Line {
  SimWorld world;
  ComPortServer server;
  Peer door;            ///< the door on RFC 2217
  Peer person;          ///< the person at a telnet (or raw TCP) client
  PersonPort person_telnet;
  bool served = false;  ///< a door has been connected to it
  bool on_tty = false;  ///< the door is on the pseudo-terminal tty instead
  DoorTty tty;
  bool caller_on_tty = false;  ///< the caller's modem is the pseudo-terminal caller_tty
  Pty caller_tty;
};

using Lines = std::vector<std::unique_ptr<Line>>;

/// A line event of the rig itself, in the world's trace.
void note(Line& line, const char* what);

/// The lines, each with its world; the first on the pseudo-terminal with
/// --door-tty. False after a message; what was opened is closed by close_line.
bool make_lines(const Options& o, Lines& lines);
/// Closes everything the line holds open.
void close_line(Line& line);

/// Gives a door taken from listener the first line without one, or turns it
/// away when every line has its door.
void accept_door(Lines& lines, int listener);
/// Gives a person taken from listener the first line without one, or turns
/// him away.
void accept_person(Lines& lines, int listener);

/// Writes all the caller's screen showed to path, when path is set.
void write_screen_file(const Line& line, const std::string& path);

/// The descriptors of one turn of the loop, and which is whose.
struct Watched {
  std::vector<pollfd> fds;
  int add(int fd, short events = POLLIN) {
    if (fd < 0) return -1;
    fds.push_back(pollfd{fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  int add_peer(const Peer& p) {
    return add(p.fd, static_cast<short>(POLLIN | (p.out.empty() ? 0 : POLLOUT)));
  }
  short got(int at) const { return at >= 0 ? fds[static_cast<std::size_t>(at)].revents : 0; }
};

/// Where one line's descriptors sit in a turn's Watched.
struct LineSlots {
  int door = -1, person = -1, master = -1, lines_listener = -1, session_ended = -1, opens = -1, caller = -1;
  int clients[kMaxLineClients];
};

/// Puts the line's descriptors in w, and says where.
LineSlots watch_line(Watched& w, const Line& line);
/// Serves what woke among the line's descriptors.
void serve_line(Line& line, const Watched& w, const LineSlots& at);
/// The line's own upkeep of a turn: the rig's modem lines, then everything
/// the world has for the door and the caller's side, and its trace.
void tend_line(Line& line);

}  // namespace modemsim

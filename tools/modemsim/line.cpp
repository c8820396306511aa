// A simulated line's descriptors and what flows between them and its world.
#include "tools/modemsim/line.h"

#include <unistd.h>

#include <cstdio>

namespace modemsim {

// Adds a line to the world's own log, stamped with its clock, so that the rig's events stand in
// order among the simulator's until flush prints them. With the trace on and the clock at 1500,
// "DTR high" becomes "1500 rig: DTR high". A 64-bit time has at most 20 digits, so the head fits
// its 48 bytes.
void note(Line& line, const char* what) {
  if (!line.world.config.trace) return;
  char head[48];
  std::snprintf(head, sizeof head, "%llu rig: ", static_cast<unsigned long long>(line.world.now));
  line.world.log += head;
  line.world.log += what;
  line.world.log += '\n';
}

namespace {

// Everything the world has for the door and the person, and its trace.
void flush(Line& line) {
  // On the pseudo-terminal feed_tty takes the modem's bytes every turn, even those it then drops
  // because the line is hung up. With no pseudo-terminal and no door connected, the server is not
  // asked for output at all.
  if (line.on_tty) feed_tty(line);
  else if (line.door.fd >= 0) peer_queue(line.door, comport_server_output(line.server, line.world));
  if (!line.world.config.caller_scripted) {
    // The caller's modem talks to its pseudo-terminal and to the person on
    // telnet, whichever is there; with nobody at either what it says goes unseen.
    std::string to_caller = sim_dte_take(line.world, SimSide::Caller);
    if (line.caller_on_tty) pty_write(line.caller_tty, to_caller);
    peer_queue(line.person, person_port_output(to_caller));
  }
  std::string log = sim_take_log(line.world);
  if (!log.empty()) std::fputs(log.c_str(), stderr);
}

// The first line with no peer of that kind, or nullptr.
Line* free_line(Lines& lines, Peer Line::*which) {
  // A line on the pseudo-terminal has its door there already, so it is never offered to one that
  // connects over RFC 2217.
  for (auto& line : lines)
    if (!line->on_tty && ((*line).*which).fd < 0) return line.get();
  return nullptr;
}

// A peer's descriptor woke: what it takes goes out, what it sent is read.
// false when it closed.
bool serve_peer(Peer& peer, short revents, std::string& bytes) {
  bytes.clear();
  // Queued output goes first, and the descriptor is tested again before the read in case sending
  // closed the peer. The read is tried whatever event woke it, so a hang-up or an error without
  // POLLIN is noticed too.
  if (revents & POLLOUT) peer_send(peer);
  if (peer.fd < 0) return false;
  if (receive(peer.fd, bytes)) return true;
  peer_close(peer);
  return false;
}

}  // namespace

void accept_door(Lines& lines, int listener) {
  int fd = accept_one(listener);
  Line* line = fd >= 0 ? free_line(lines, &Line::door) : nullptr;
  if (fd >= 0 && !line) {
    close(fd);  // every line has its door
  } else if (line) {
    line->door.fd = fd;
    line->served = true;
    peer_queue(line->door, comport_server_open(line->server));
  }
}

void accept_person(Lines& lines, int listener) {
  int fd = accept_one(listener);
  Line* line = nullptr;
  // free_line does not serve here: a line whose door is on the pseudo-terminal can still take a
  // person as its caller.
  for (auto& l : lines)
    if (!line && l->person.fd < 0) line = l.get();
  if (fd >= 0 && !line) {
    close(fd);
  } else if (line) {
    line->person.fd = fd;
    peer_queue(line->person, person_port_open(line->person_telnet));
  }
}

void write_screen_file(const Line& line, const std::string& path) {
  if (path.empty()) return;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(line.world.person.seen.data(), 1, line.world.person.seen.size(), f);
    std::fclose(f);
  }
}

LineSlots watch_line(Watched& w, const Line& line) {
  LineSlots at;
  // POLLOUT is asked for only while a backlog waits, as a writable terminal would otherwise wake
  // the loop at once every turn. serve_line has no branch for it: the wake is enough, since flush
  // calls pty_write again.
  auto pty_events = [](const Pty& p) { return static_cast<short>(POLLIN | (p.backlog.empty() ? 0 : POLLOUT)); };
  at.door = w.add_peer(line.door);
  at.person = w.add_peer(line.person);
  at.master = w.add(line.tty.pty.master, pty_events(line.tty.pty));
  at.session_ended = w.add(line.tty.session_ended);
  at.opens = w.add(line.tty.opens);
  at.caller = w.add(line.caller_tty.master, pty_events(line.caller_tty));
  at.lines_listener = w.add(line.tty.lines_listener);
  for (int i = 0; i < kMaxLineClients; ++i) at.clients[i] = w.add(line.tty.clients[i].fd);
  return at;
}

void serve_line(Line& line, const Watched& w, const LineSlots& at) {
  std::string bytes;
  if (w.got(at.door) != 0 && serve_peer(line.door, w.got(at.door), bytes) && !bytes.empty())
    peer_queue(line.door, comport_server_input(line.server, line.world, bytes));
  // What the person sent is split in two: the data goes to the caller's modem, while the telnet
  // answers gathered in reply go back to his client.
  if (w.got(at.person) != 0 && serve_peer(line.person, w.got(at.person), bytes) && !bytes.empty()) {
    std::string reply;
    sim_dte_send(line.world, SimSide::Caller, person_port_input(line.person_telnet, bytes, reply));
    peer_queue(line.person, reply);
  }
  // Read before session_over runs below, so that what the program wrote just before its session
  // ended still reaches the modem instead of being held for the next open.
  if (w.got(at.master) & POLLIN) take_from_tty(line);
  if (w.got(at.opens) & POLLIN) line_opened(line);
  if (w.got(at.session_ended) & POLLIN) session_over(line);
  if (w.got(at.caller) & POLLIN) {
    std::string typed = pty_read(line.caller_tty);
    if (!typed.empty()) sim_dte_send(line.world, SimSide::Caller, typed);
  }
  if (w.got(at.lines_listener) & POLLIN) accept_line_client(line.tty);
  // A client accepted just above has slot -1 in this turn and is first read in the next one.
  for (int i = 0; i < kMaxLineClients; ++i)
    if (w.got(at.clients[i]) != 0) serve_line_client(line, line.tty.clients[i]);
}

void tend_line(Line& line) {
  // The upkeep comes first because it can drop DTR, send held bytes and write notes; flush then
  // passes on what came of it in the same turn.
  if (line.on_tty) door_tty_tend(line);
  flush(line);
}

bool make_lines(const Options& o, Lines& lines) {
  for (int i = 0; i < o.doors; ++i) {
    // The line joins the list before anything of it is opened, so that close_line can reach it
    // when a later step fails.
    lines.push_back(std::make_unique<Line>());
    Line& line = *lines.back();
    sim_init(line.world, o.config, 0);
    // On a Hayes modem an S2 above 127 turns the escape sequence off.
    if (o.no_escape) line.world.modems[static_cast<int>(SimSide::Bbs)].set.s[2] = 128;
    line.on_tty = o.door_tty;
    line.tty.dtr_delay_ms = o.dtr_delay_ms;
    // Starts from the carrier the world begins with: on a line that starts connected, a loss
    // before the first upkeep still counts as a drop.
    line.tty.dcd_was = sim_dcd(line.world, SimSide::Bbs);
    if (line.on_tty && !open_door_tty(line.tty)) return false;
    line.caller_on_tty = o.caller_tty;
    if (line.caller_on_tty) {
      if (!open_pty(line.caller_tty)) return false;
      announce("caller-tty", line.caller_tty.path);
    }
  }
  return true;
}

void close_line(Line& line) {
  peer_close(line.door);
  peer_close(line.person);
  close_door_tty(line.tty);
  close_pty(line.caller_tty);
}

}  // namespace modemsim

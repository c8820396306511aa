// zembo-modemsim's TCP ports, the door's RFC 2217 one and the person's
// telnet one: listening and accepting, and the connections themselves, whose
// sends never block. Also what the program prints for the tests to read
// ("door-port 4711" and the like).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace modemsim {

/// Prints "name value" on standard output at once.
void announce(const char* name, const std::string& value);

/// A listening socket on addr:port (port 0: a free one), with room for
/// backlog connections (at least 4) waiting; prints the port chosen under
/// name. -1 after a message when it cannot be had.
int listen_on(const std::string& addr, int port, const char* name, int backlog);

/// A connection taken from listener, its small writes sent at once; -1 when
/// there was none.
int accept_one(int listener);

/// Closes fd when it is open and leaves it -1.
void close_fd(int& fd);

/// The most that may wait for a peer that does not read. Sends never block:
/// a door or a person that lets more pile up than this is dropped, as a
/// line whose far end has gone, so one stalled peer never stops the rest.
constexpr std::size_t kMaxQueued = 256 * 1024;

/// One connection (a door or a person) and what waits to go to it.
struct Peer {
  int fd = -1;
  std::string out;
};

void peer_close(Peer& p);
/// Sends what the connection takes now, without waiting; closes it when it broke.
void peer_send(Peer& p);
/// Adds bytes to what waits for the peer and sends what it takes now.
void peer_queue(Peer& p, std::string_view bytes);

/// Reads what is there into out (empty when nothing is); false when the
/// peer closed or broke.
bool receive(int fd, std::string& out);

}  // namespace modemsim

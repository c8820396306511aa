// Sending a connection's queued bytes without ever waiting: what both ends of
// a networked serial port do with what they have for the other (the door's
// port and the simulated line's server), so that a peer who stops reading
// stops neither.
#pragma once

#include <string>

/// Sends from the front of queue as much as the socket fd takes now and
/// drops what went. Returns false when the connection is broken (the peer
/// has gone or the send failed); true otherwise, whatever is left queued.
bool telnet_send_queued(int fd, std::string& queue);

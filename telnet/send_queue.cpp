// Sending a connection's queued bytes without waiting.

#include "telnet/send_queue.h"

#include <sys/socket.h>

#include <cerrno>

bool telnet_send_queued(int fd, std::string& queue) {
  std::size_t done = 0;
  bool broken = false;
  while (done < queue.size() && !broken) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process; MSG_DONTWAIT makes a full socket buffer return EAGAIN, leaving the
    // tail queued.
    ssize_t n = send(fd, queue.data() + done, queue.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    else broken = true;
  }
  queue.erase(0, done);
  return !broken;
}

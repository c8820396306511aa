// The TCP ports of zembo-modemsim and their connections' queues.
#include "tools/modemsim/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "telnet/send_queue.h"

namespace modemsim {

// Opens listening sockets, accepts connections and moves bytes over them. Outgoing bytes pass
// through a Peer's out string: peer_queue appends, peer_send hands on what the socket takes, and
// peer_close drops the descriptor and the leftover together when a send fails or too much piles
// up. A descriptor of -1 marks a peer as gone, and peer_queue and peer_send then do nothing.
void announce(const char* name, const std::string& value) {
  std::printf("%s %s\n", name, value.c_str());
  std::fflush(stdout);
}

int listen_on(const std::string& addr, int port, const char* name, int backlog) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "zembo-modemsim: not an IPv4 address: %s\n", addr.c_str());
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  // getsockname writes the bound address back into sa, so with port 0 the port announced is the
  // one the system picked.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, std::max(4, backlog)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "zembo-modemsim: cannot listen on %s:%d: %s\n", addr.c_str(), port, std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  announce(name, std::to_string(ntohs(sa.sin_port)));
  return fd;
}

int accept_one(int listener) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // modem-state notices go out at once
  return fd;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void peer_close(Peer& p) {
  close_fd(p.fd);
  p.out.clear();
}

void peer_send(Peer& p) {
  if (p.fd >= 0 && !telnet_send_queued(p.fd, p.out)) peer_close(p);
}

void peer_queue(Peer& p, std::string_view bytes) {
  if (p.fd < 0 || bytes.empty()) return;
  p.out.append(bytes);
  peer_send(p);
  // Checked after the send, so only what the socket did not take counts: a 300 KB burst that
  // leaves 40 KB waiting keeps the peer.
  if (p.out.size() > kMaxQueued) peer_close(p);
}

bool receive(int fd, std::string& out) {
  char buf[4096];
  ssize_t n;
  do {
    n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  out.clear();
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  // Zero is the far end's orderly close; nothing to read yet was already answered with true.
  if (n <= 0) return false;
  out.assign(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace modemsim

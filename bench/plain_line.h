// How the yardstick programs reach a line the way a plain program would: a
// device opened directly, or a TCP connection for rfc2217://HOST:PORT (no
// Telnet of its own), and a write that takes everything.
#pragma once

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

constexpr char kBenchRfc2217Scheme[] = "rfc2217://";

inline bool bench_is_rfc2217(const std::string& line) { return line.rfind(kBenchRfc2217Scheme, 0) == 0; }

/// The line opened with flags (a device), or connected (rfc2217://), TCP_NODELAY
/// set as the door sets it; -1 when it cannot be reached.
inline int bench_open_line(const std::string& line, int flags) {
  if (!bench_is_rfc2217(line)) return open(line.c_str(), flags | O_NOCTTY);
  std::string host_port = line.substr(sizeof kBenchRfc2217Scheme - 1);
  std::size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_port.substr(0, colon).c_str(), host_port.substr(colon + 1).c_str(), &hints, &found) != 0 ||
      found == nullptr)
    return -1;
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

/// Writes all of bytes; false when the line took no more.
inline bool bench_write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

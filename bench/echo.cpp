// The echo yardstick: a plain program that sends back every byte it reads
// from the line, as soon as it reads it, with nothing else to do.
//
//   zembo_bench_echo LINE
//
// LINE is a device path (a pseudo-terminal) or rfc2217://HOST:PORT, where the
// bytes come and go through Telnet framing (every negotiation refused, data
// unescaped and escaped again). Runs until the line closes or a signal ends it.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "telnet/telnet.h"

namespace {

int open_device(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

int connect_to(const std::string& host_port) {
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

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zembo_bench_echo DEVICE|rfc2217://HOST:PORT\n");
    return 2;
  }
  std::string line = argv[1];
  const std::string scheme = "rfc2217://";
  bool telnet = line.rfind(scheme, 0) == 0;
  int fd = telnet ? connect_to(line.substr(scheme.size())) : open_device(line);
  if (fd < 0) {
    std::perror("zembo_bench_echo");
    return 1;
  }
  TelnetDecoder decoder;
  TelnetNegotiation options;
  std::vector<TelnetEvent> events;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    std::string back;
    if (!telnet) {
      back.assign(buf, static_cast<std::size_t>(n));
    } else {
      events.clear();
      telnet_decode(decoder, std::string_view(buf, static_cast<std::size_t>(n)), events);
      for (const TelnetEvent& e : events) {
        if (e.kind == TelnetEventKind::Data) telnet_escape(e.bytes, back);
        if (e.kind == TelnetEventKind::Option) back += telnet_reply(options, e.verb, e.option);
      }
    }
    if (!back.empty() && !write_all(fd, back)) return 0;
  }
}

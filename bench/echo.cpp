// The echo yardstick: a plain program that sends back every byte it reads
// from the line, as soon as it reads it, with nothing else to do.
//
//   zembo_bench_echo LINE
//
// LINE is a device path (a pseudo-terminal) or rfc2217://HOST:PORT, where the
// bytes come and go through Telnet framing (every negotiation refused, data
// unescaped and escaped again). Runs until the line closes or a signal ends it.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "plain_line.h"
#include "telnet/telnet.h"

namespace {

int open_device(const std::string& path) {
  int fd = bench_open_line(path, O_RDWR);
  termios t{};
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zembo_bench_echo DEVICE|rfc2217://HOST:PORT\n");
    return 2;
  }
  std::string line = argv[1];
  bool telnet = bench_is_rfc2217(line);
  int fd = telnet ? bench_open_line(line, 0) : open_device(line);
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
    if (!back.empty() && !bench_write_all(fd, back)) return 0;
  }
}

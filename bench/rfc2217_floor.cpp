// The floor under the door's start-up on an RFC 2217 line: a plain program,
// started as the door is (the line from ZEMBO_COM1, rfc2217://HOST:PORT),
// that opens the connection as the door does and writes one byte:
//
//   connect; IAC WILL/DO BINARY, WILL/DO SGA, WILL COM-PORT-OPTION; wait for
//   the server's DO COM-PORT-OPTION (the line's settings come before any of
//   the caller's bytes); SET-CONTROL DTR on and flow control none; one byte.
//
// Then it waits for SIGTERM (the driver stops it as it stops the door). Only
// the C library, so what it costs is the kernel's and the server's own.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned char kIac = 255, kDo = 253, kComPort = 44;

int fail(const char* what) {
  std::fprintf(stderr, "zembo_bench_rfc2217_floor: %s\n", what);
  return 2;
}

bool send_all(int fd, const unsigned char* data, size_t size) {
  return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

}  // namespace

int main() {
  const char* line = getenv("ZEMBO_COM1");
  if (line == nullptr || strncmp(line, "rfc2217://", 10) != 0) return fail("ZEMBO_COM1 is not rfc2217://HOST:PORT");
  char host[256];
  std::snprintf(host, sizeof host, "%s", line + 10);
  char* colon = strrchr(host, ':');
  if (colon == nullptr) return fail("no port in ZEMBO_COM1");
  *colon = '\0';
  const char* port = colon + 1;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) return fail("no such host");
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0) return fail("cannot connect");
  freeaddrinfo(found);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  static const unsigned char hello[] = {kIac, 251, 0, kIac, kDo, 0, kIac, 251, 3, kIac, kDo, 3, kIac, 251, kComPort};
  if (!send_all(fd, hello, sizeof hello)) return fail("send");

  // The server's DO COM-PORT-OPTION, wherever it falls in what comes.
  unsigned char seen[3] = {0, 0, 0};
  bool agreed = false;
  while (!agreed) {
    pollfd w{fd, POLLIN, 0};
    if (poll(&w, 1, 5000) != 1) return fail("no DO COM-PORT-OPTION within 5 s");
    unsigned char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return fail("the server closed the connection");
    for (ssize_t i = 0; i < n && !agreed; ++i) {
      seen[0] = seen[1];
      seen[1] = seen[2];
      seen[2] = buf[i];
      agreed = seen[0] == kIac && seen[1] == kDo && seen[2] == kComPort;
    }
  }

  static const unsigned char dtr_on[] = {kIac, 250, kComPort, 5, 8, kIac, 240};
  static const unsigned char flow_none[] = {kIac, 250, kComPort, 5, 2, kIac, 240};
  static const unsigned char first = 27;
  if (!send_all(fd, dtr_on, sizeof dtr_on) || !send_all(fd, flow_none, sizeof flow_none) ||
      !send_all(fd, &first, 1))
    return fail("send");

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  int sig = 0;
  sigwait(&term, &sig);
  close(fd);
  return 0;
}

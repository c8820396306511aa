// The RFC 2217 form of a serial line (see rfc2217_client.h), under the port
// table's gathering and buffering.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "machine/linux/serial/serial_port_linux.h"
#include "telnet/send_queue.h"

namespace {

/// Received data kept while a command waits for its answer; beyond it the
/// wait stops reading (and so ends at its bound).
constexpr std::size_t kMaxHeldData = 64 * 1024;
/// Encoded output held when the connection takes no more.
constexpr std::size_t kMaxToSend = 8 * 1024;
/// The most held for a server that does not read: the door's own data stops
/// at kMaxToSend, so only answers to the server's negotiation go beyond it,
/// and a server that keeps asking without reading loses the line here.
constexpr std::size_t kMaxUnsent = kMaxToSend + 16 * 1024;

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sends what is queued, as far as the connection takes it now.
void send_queued(LinuxPort* p) {
  Rfc2217Line& r = p->rfc;
  if (!r.closed && !telnet_send_queued(p->fd, r.to_send)) r.closed = true;
}

void handle_comport(Rfc2217Line& r, const TelnetEvent& event) {
  ComPortCommand command;
  if (!comport_parse(event, command)) return;
  if (command.command == kComPortNotifyModemstate + kComPortServerOffset && !command.value.empty()) {
    r.modem_state = static_cast<std::uint8_t>(command.value[0]);
    r.modem_known = true;
  }
  if (r.awaited >= 0 && command.command == r.awaited) r.awaited = -1;
}

// Reads what the connection has now (at most max raw bytes) and decodes it:
// data is kept in r.data, negotiation answered, Com Port Control taken in.
void receive_some(LinuxPort* p, std::size_t max) {
  Rfc2217Line& r = p->rfc;
  if (r.closed) return;
  char buf[2048];
  ssize_t n;
  do n = recv(p->fd, buf, std::min(sizeof buf, max), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    r.closed = true;
    return;
  }
  if (n < 0) return;
  std::vector<TelnetEvent> events;
  telnet_decode(r.decoder, std::string_view(buf, static_cast<std::size_t>(n)), events);
  for (const TelnetEvent& e : events) {
    switch (e.kind) {
      case TelnetEventKind::Data:
        r.data += e.bytes;
        break;
      case TelnetEventKind::Option:
        r.to_send += telnet_reply(r.options, e.verb, e.option);
        break;
      case TelnetEventKind::Subnegotiation:
        if (e.option == kTelnetComPort) handle_comport(r, e);
        break;
      case TelnetEventKind::Command:
        break;
    }
  }
  send_queued(p);
  if (r.to_send.size() > kMaxUnsent) r.closed = true;
}

// Waits, at most ms, until done() or the connection ends, reading meanwhile.
template <typename Done>
void wait_for(LinuxPort* p, int ms, Done done) {
  std::uint64_t deadline = now_ms() + static_cast<std::uint64_t>(ms);
  while (!done() && !p->rfc.closed && p->rfc.data.size() < kMaxHeldData) {
    std::uint64_t now = now_ms();
    if (now >= deadline) break;
    short events = POLLIN;
    if (!p->rfc.to_send.empty()) events |= POLLOUT;
    pollfd w{p->fd, events, 0};
    if (poll(&w, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR) break;
    send_queued(p);
    receive_some(p, kMaxHeldData - p->rfc.data.size());
  }
}

// Sends a Com Port Control command. The server takes the connection's bytes
// in order, so what the door sends after it reaches the line after the
// change: nothing needs its answer, which is taken in whenever it comes.
void command(LinuxPort* p, std::uint8_t code, std::uint8_t value) {
  Rfc2217Line& r = p->rfc;
  if (r.closed || !r.options.local[kTelnetComPort]) return;
  r.to_send += comport_command(code, value);
  send_queued(p);
}

// Sends a command and waits (bounded) for its answer: for a purge of what
// the server holds for the door, whose answer marks where that ends.
void command_answered(LinuxPort* p, std::uint8_t code, std::uint8_t value) {
  Rfc2217Line& r = p->rfc;
  command(p, code, value);
  if (r.closed || !r.options.local[kTelnetComPort]) return;
  if (code >= sizeof r.unanswered || r.unanswered[code]) return;
  r.awaited = code + kComPortServerOffset;
  wait_for(p, kRfc2217AnswerMs, [&r] { return r.awaited < 0; });
  if (r.awaited >= 0) r.unanswered[code] = true;
  r.awaited = -1;
}

int connect_to(const char* host_port) {
  std::string spec(host_port);
  std::string host, port;
  if (!spec.empty() && spec[0] == '[') {
    std::size_t close = spec.find(']');
    if (close == std::string::npos || close + 1 >= spec.size() || spec[close + 1] != ':') return -1;
    host = spec.substr(1, close - 1);
    port = spec.substr(close + 2);
  } else {
    std::size_t colon = spec.rfind(':');
    if (colon == std::string::npos) return -1;
    host = spec.substr(0, colon);
    port = spec.substr(colon + 1);
  }
  while (!port.empty() && port.back() == '/') port.pop_back();
  if (host.empty() || port.empty()) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd w{fd, POLLOUT, 0};
      int err = ETIMEDOUT;
      socklen_t len = sizeof err;
      if (poll(&w, 1, kRfc2217ConnectMs) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    // The port gathers output itself; what it hands over should go at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

}  // namespace

namespace {
void rfc2217_set_dtr(LinuxPort* p, bool raised);
}  // namespace

bool rfc2217_open(LinuxPort* p, const char* host_port) {
  p->fd = connect_to(host_port);
  if (p->fd < 0) return false;
  Rfc2217Line& r = p->rfc;
  r = Rfc2217Line{};
  for (std::uint8_t option : {kTelnetBinary, kTelnetSga}) {
    r.options.local_allowed[option] = true;
    r.options.remote_allowed[option] = true;
  }
  r.options.local_allowed[kTelnetComPort] = true;
  r.to_send += telnet_request(r.options, kTelnetWill, kTelnetBinary);
  r.to_send += telnet_request(r.options, kTelnetDo, kTelnetBinary);
  r.to_send += telnet_request(r.options, kTelnetWill, kTelnetSga);
  r.to_send += telnet_request(r.options, kTelnetDo, kTelnetSga);
  r.to_send += telnet_request(r.options, kTelnetWill, kTelnetComPort);
  send_queued(p);
  // The server's word on Com Port Control (DO or DONT); a plain Telnet
  // server that never answers still carries data.
  wait_for(p, kRfc2217AnswerMs, [&r] { return !r.options.local_asked[kTelnetComPort]; });
  // The server's modem-state mask is kept (its default reports every line
  // and change). DTR up, as a driver that takes a port raises it.
  if (!r.closed) rfc2217_set_dtr(p, true);
  if (r.closed) {  // refused, or agreed and then gone
    close(p->fd);
    p->fd = -1;
    return false;
  }
  return true;
}

namespace {

long rfc2217_write(LinuxPort* p, const std::uint8_t* data, std::size_t size) {
  Rfc2217Line& r = p->rfc;
  if (r.closed) return -1;
  send_queued(p);
  std::size_t taken = 0;
  while (taken < size && r.to_send.size() < kMaxToSend) {
    std::size_t piece = std::min(size - taken, kMaxToSend - r.to_send.size());
    telnet_escape(std::string_view(reinterpret_cast<const char*>(data + taken), piece), r.to_send);
    taken += piece;
  }
  send_queued(p);
  return r.closed ? -1 : static_cast<long>(taken);
}

long rfc2217_read(LinuxPort* p, std::uint8_t* data, std::size_t size) {
  Rfc2217Line& r = p->rfc;
  // A decoded byte never comes from fewer raw ones, so this much always fits.
  if (r.data.empty()) receive_some(p, size);
  if (r.data.empty()) return r.closed ? -1 : 0;
  std::size_t n = std::min(size, r.data.size());
  std::memcpy(data, r.data.data(), n);
  r.data.erase(0, n);
  return static_cast<long>(n);
}

void rfc2217_query(LinuxPort* p) {
  Rfc2217Line& r = p->rfc;
  send_queued(p);
  if (r.closed) {
    p->lost = true;
    return;
  }
  // Until the server reports the lines, the connection is the carrier.
  p->carrier = !r.modem_known || (r.modem_state & kModemCarrier) != 0;
  int unsent = 0;
  p->driver_empty = r.to_send.empty() && (ioctl(p->fd, TIOCOUTQ, &unsent) != 0 || unsent == 0);
}

void rfc2217_set_dtr(LinuxPort* p, bool raised) {
  p->dtr = raised;
  command(p, kComPortSetControl, raised ? kControlDtrOn : kControlDtrOff);
}

void rfc2217_purge_output(LinuxPort* p) {
  // Encoded data not yet sent goes too; commands in it are few and short,
  // and the purge itself follows.
  p->rfc.to_send.clear();
  command(p, kComPortPurgeData, kPurgeTransmit);
}

void rfc2217_purge_input(LinuxPort* p) {
  p->rfc.data.clear();
  // PURGE-DATA 1: the server's receive buffer, what it holds from the line for us.
  command_answered(p, kComPortPurgeData, kPurgeReceive);
  p->rfc.data.clear();
}

void rfc2217_set_flow(LinuxPort* p, std::uint8_t mask) {
  std::uint8_t value = kControlFlowNone;
  if (mask & 2) value = kControlFlowHardware;
  else if (mask & 1) value = kControlFlowXonXoff;
  command(p, kComPortSetControl, value);
}

void rfc2217_release(LinuxPort* p) {
  // What is queued goes out if the connection takes it at once; then the
  // connection is closed (the server keeps the line as it is).
  Rfc2217Line& r = p->rfc;
  if (!r.closed && !r.to_send.empty()) {
    pollfd w{p->fd, POLLOUT, 0};
    for (int i = 0; i < 100 && !r.to_send.empty() && !r.closed; ++i) {
      poll(&w, 1, 10);
      send_queued(p);
    }
  }
  close(p->fd);
  p->fd = -1;
}

// Carrier loss ends nothing here (see the header).
void rfc2217_tolerate(LinuxPort*, bool) {}

}  // namespace

const LineForm& rfc2217_line_form() {
  static const LineForm form{rfc2217_write,        rfc2217_read,        rfc2217_query,
                             rfc2217_set_dtr,      rfc2217_purge_output, rfc2217_purge_input,
                             rfc2217_set_flow,     rfc2217_tolerate,    rfc2217_release};
  return form;
}

std::size_t rfc2217_held_bytes(const LinuxPort* p) {
  const Rfc2217Line& r = p->rfc;
  return r.to_send.capacity() + r.data.capacity() + r.decoder.sub.capacity();
}

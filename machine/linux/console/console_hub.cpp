// The hub's bookkeeping: the one record of the socket and its consoles,
// and how they take part in idle's waits (what to watch, what came, how
// long until something of theirs is due) and in the keyboard's peek.

#include <poll.h>

#include <algorithm>
#include <cstdint>

#include "machine/clock.h"
#include "machine/linux/console/console_hub.h"
#include "machine/log.h"

namespace console_hub {

ConsoleSocket hub;

void warn(const std::string& sentence) { log_warning(sentence); }

}  // namespace console_hub

using console_hub::accept_connections;
using console_hub::AttachedConsole;
using console_hub::expire_sequences;
using console_hub::hub;
using console_hub::kConnectionGapMs;
using console_hub::kUnreadLimitMs;
using console_hub::listening_now;
using console_hub::look_at_readers;
using console_hub::read_keys;
using console_hub::send_waiting;

int linux_console_socket_prepare_idle(pollfd* fds, int max) {
  int n = 0;
  if (hub.listen_fd >= 0 && n < max && listening_now(clock_now_ms())) fds[n++] = pollfd{hub.listen_fd, POLLIN, 0};
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0 || n >= max) continue;
    short events = POLLIN;
    if (c.out_done < c.out.size()) events |= POLLOUT;
    fds[n++] = pollfd{c.fd, events, 0};
  }
  return n;
}

void linux_console_socket_idle_done(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (!fds[i].revents) continue;
    if (fds[i].fd == hub.listen_fd) {
      accept_connections();
      continue;
    }
    for (AttachedConsole& c : hub.consoles) {
      if (c.fd != fds[i].fd) continue;
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !read_keys(&c)) break;
      if (fds[i].revents & POLLOUT) send_waiting(&c);
      break;
    }
  }
  look_at_readers();
  expire_sequences();
}

void linux_console_socket_take_keys() {
  if (hub.attached == 0) return;
  for (AttachedConsole& c : hub.consoles)
    if (c.fd >= 0) read_keys(&c);
  expire_sequences();
}

int linux_console_socket_wait_limit_ms() {
  int limit = -1;
  std::uint64_t now = clock_now_ms();
  auto due_at = [&](std::uint64_t when) {
    int left = when <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(when - now, 3600000));
    if (limit < 0 || left < limit) limit = left;
  };
  for (const AttachedConsole& c : hub.consoles) {
    if (c.fd < 0) continue;
    if (key_decoder_open(c.decoder)) due_at(c.last_byte_ms + kKeySequenceQuietMs);
    if (c.unread) due_at(c.unread_since + kUnreadLimitMs);
  }
  // The listening socket left out of the wait is watched again.
  if (hub.listen_fd >= 0 && !listening_now(now))
    due_at(now < hub.listen_again_at ? hub.listen_again_at : hub.tokens_at + kConnectionGapMs);
  return limit;
}

int linux_console_socket_attached() { return hub.attached; }


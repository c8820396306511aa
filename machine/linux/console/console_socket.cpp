// The consoles attached to the node's socket: each greeted with who the
// door is, sent what changed at the console's flushes (from a bounded
// buffer of its own, the whole screen again once it has caught up), closed
// when it leaves what it was sent unread too long, and its keys decoded
// into the one keyboard queue.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "machine/clock.h"
#include "machine/linux/console/console_hub.h"
#include "machine/linux/console/console_protocol.h"
#include "machine/linux/linux_parts.h"

namespace cp = console_protocol;

namespace console_hub {

namespace {

// What c has been sent and not read yet: what waits here and what is still
// in its socket.
bool leaves_unread(const AttachedConsole& c, int* in_socket) {
  *in_socket = 0;
  if (ioctl(c.fd, SIOCOUTQ, in_socket) != 0) *in_socket = 0;
  return *in_socket > 0 || c.out_done < c.out.size();
}

// Notes whether c has read since it was last looked at; closes it (false)
// when it has left bytes unread, reading none, for the limit.
bool still_reading(AttachedConsole* c, std::uint64_t now) {
  int in_socket = 0;
  if (!leaves_unread(*c, &in_socket)) {
    c->unread = false;
  } else if (!c->unread || in_socket < c->unread_seen) {
    c->unread = true;
    c->unread_since = now;
  } else if (now - c->unread_since >= kUnreadLimitMs) {
    drop(c);
    return false;
  }
  c->unread_seen = in_socket;
  return true;
}

// Appends the frame that brings c from what it was sent to the model.
void add_frame(AttachedConsole* c, const ConsoleModel& model) {
  if (c->behind) return;
  if (c->out.size() - c->out_done > kMaxQueued) {
    c->behind = true;
    c->sent_valid = false;
    return;
  }
  std::size_t before = c->out.size();
  for (int row = 1; row <= kConsoleRows; ++row) {
    if (c->sent_valid &&
        std::memcmp(c->sent[row - 1], &model.cell(row, 1), sizeof c->sent[row - 1]) == 0)
      continue;
    cp::append_row(&c->out, model, row);
    std::memcpy(c->sent[row - 1], &model.cell(row, 1), sizeof c->sent[row - 1]);
  }
  if (!c->sent_valid || c->sent_x != model.cursor_x || c->sent_y != model.cursor_y) {
    cp::append_cursor(&c->out, model);
    c->sent_x = model.cursor_x;
    c->sent_y = model.cursor_y;
  }
  c->sent_valid = true;
  if (c->out.size() != before) cp::append_message(&c->out, cp::kFrameEnd, {});
}

// The consoles' viewer: a flush point sends each console what changed.
int flush_consoles(void*, const ConsoleModel& model) {
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0) continue;
    add_frame(&c, model);
    send_waiting(&c);
  }
  return 0;  // a console's trouble is never the door's
}

const ConsoleViewer consoles_viewer{nullptr, nullptr, nullptr, nullptr, flush_consoles};

void push_keys(AttachedConsole* c, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    KeyPeek keys[kMaxKeysPerByte];
    linux_keyboard_queue_keys(keys, key_decoder_feed(&c->decoder, bytes[i], keys));
  }
}

}  // namespace

void drop(AttachedConsole* c) {
  close(c->fd);
  *c = AttachedConsole{};
  --hub.attached;
  detach_if_last();
}

void detach_if_last() {
  if (hub.attached == 0) console_detach_viewer(&consoles_viewer);
}

bool send_waiting(AttachedConsole* c) {
  for (;;) {
    while (c->out_done < c->out.size()) {
      ssize_t n = send(c->fd, c->out.data() + c->out_done, c->out.size() - c->out_done,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c->out_done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!still_reading(c, clock_now_ms())) return false;
        // Bytes already sent leave the buffer now and then, not at every send.
        if (c->out_done >= kMaxQueued / 4) {
          c->out.erase(0, c->out_done);
          c->out_done = 0;
        }
        return true;
      }
      drop(c);  // gone
      return false;
    }
    c->out.clear();
    c->out_done = 0;
    if (!c->behind) return true;
    // Caught up: the whole screen, once more.
    c->behind = false;
    add_frame(c, console);
  }
}

void greet(AttachedConsole* c, int fd) {
  *c = AttachedConsole{};
  c->sent = std::make_unique<ConsoleCell[][kConsoleColumns]>(kConsoleRows);
  c->fd = fd;
  if (hub.attached++ == 0) console_attach_viewer(&consoles_viewer);
  cp::DoorInfo info;
  info.node = hub.node;
  info.pid = static_cast<long>(getpid());
  if (hub.describe) {
    ConsoleCaption caption = hub.describe();
    info.caller = caption.caller;
    info.minutes = caption.minutes;
    info.activity = caption.activity;
  }
  cp::append_message(&c->out, cp::kInfo, cp::info_payload(info));
  add_frame(c, console);
  send_waiting(c);
}

bool read_keys(AttachedConsole* c) {
  std::uint8_t buf[kReadChunk];
  ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) {  // detached, or gone
    drop(c);
    return false;
  }
  push_keys(c, buf, static_cast<std::size_t>(n));
  c->last_byte_ms = clock_now_ms();
  return true;
}

void look_at_readers() {
  if (hub.attached == 0) return;
  std::uint64_t now = clock_now_ms();
  for (AttachedConsole& c : hub.consoles)
    if (c.fd >= 0) still_reading(&c, now);
}

void expire_sequences() {
  std::uint64_t now = 0;
  for (AttachedConsole& c : hub.consoles) {
    if (c.fd < 0 || !key_decoder_open(c.decoder)) continue;
    if (!now) now = clock_now_ms();
    if (now - c.last_byte_ms < kKeySequenceQuietMs) continue;
    KeyPeek keys[kMaxKeysPerByte];
    linux_keyboard_queue_keys(keys, key_decoder_expire(&c.decoder, keys));
  }
}

}  // namespace console_hub

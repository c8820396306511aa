// The local keyboard on Linux: standard input, when it is a terminal in the
// foreground that is not the serial line, switched to raw input (restored on
// every way out) and decoded into PC keys by the key decoder. Without such a
// terminal no key is ever reported.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "machine/clock.h"
#include "machine/linux/console/console_socket.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/terminal/charset.h"
#include "machine/linux/terminal/key_decoder.h"
#include "machine/machine.h"

namespace {

// Between idles a peek looks at the terminal at most this often, so that the
// door's per-character key tests do not each cost a system call.
constexpr std::uint64_t kPeekIntervalMs = 2;
constexpr int kQueueSize = 64;

struct LinuxKeyboard {
  int fd = -1;        ///< where keys are read; -1 without a keyboard or once it is lost
  int raw_fd = -1;    ///< the terminal whose settings are to be restored; -1 when untouched
  termios saved{};
  KeyDecoder decoder;
  KeyPeek queue[kQueueSize];
  int head = 0, count = 0;
  std::uint64_t last_byte_ms = 0; ///< when the open sequence last grew
  std::uint64_t last_look_ms = 0;
  bool look_now = true;
  /// The queue changed since the last idle and holds keys: idle must not
  /// sleep on them, since nothing would wake it for keys already read (a
  /// hot key taken, and the next one in the same read behind it).
  bool fresh = false;
};

LinuxKeyboard kb;

void restore_terminal() {
  if (kb.raw_fd >= 0) tcsetattr(kb.raw_fd, TCSANOW, &kb.saved);
}

void push(const KeyPeek* keys, int n) {
  if (n > 0) kb.fresh = true;
  // A full queue drops keys, as a PC's keyboard buffer does.
  for (int i = 0; i < n && kb.count < kQueueSize; ++i) kb.queue[(kb.head + kb.count++) % kQueueSize] = keys[i];
}

void lose_keyboard() { kb.fd = -1; }

// Reads what the terminal has, without waiting.
void take_input(std::uint64_t now) {
  pollfd p{kb.fd, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) return;
  if (p.revents & (POLLERR | POLLNVAL)) {
    lose_keyboard();
    return;
  }
  std::uint8_t buf[64];
  ssize_t n = read(kb.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {  // end of file or EIO: the terminal has gone
    lose_keyboard();
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    KeyPeek keys[kMaxKeysPerByte];
    push(keys, key_decoder_feed(&kb.decoder, buf[i], keys));
  }
  kb.last_byte_ms = now;
}

void expire_sequence(std::uint64_t now) {
  if (!key_decoder_open(kb.decoder) || now - kb.last_byte_ms < kKeySequenceQuietMs) return;
  KeyPeek keys[kMaxKeysPerByte];
  push(keys, key_decoder_expire(&kb.decoder, keys));
}

}  // namespace

void linux_keyboard_start() {
  kb = LinuxKeyboard{};
  if (!isatty(STDIN_FILENO) || linux_serial_names_device(STDIN_FILENO)) return;
  // Changing a terminal from a background job would stop the door. (Without
  // a controlling terminal there is no foreground to be out of.)
  if (pid_t foreground = tcgetpgrp(STDIN_FILENO); foreground >= 0 && foreground != getpgrp()) return;
  if (tcgetattr(STDIN_FILENO, &kb.saved) != 0) return;
  termios raw = kb.saved;
  key_terminal_raw(&raw);
  // Whatever ends the door from the moment the terminal is raw puts it
  // back: the way back is in place before the change.
  kb.raw_fd = STDIN_FILENO;
  machine_on_shutdown(restore_terminal);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    kb.raw_fd = -1;
    return;
  }
  kb.fd = STDIN_FILENO;
  // Outside UTF-8 the terminal sends one byte per character, and Alt keys
  // as bytes with the eighth bit set.
  kb.decoder.eight_bit_meta = !codeset_is_utf8(locale_codeset());
}

void linux_keyboard_stop() {
  restore_terminal();
  kb = LinuxKeyboard{};
}

void linux_keyboard_queue_keys(const KeyPeek* keys, int n) { push(keys, n); }

namespace {

bool linux_keyboard_peek(KeyPeek* key) {
  // The consoles attached through the node's socket are keyboards too.
  if (kb.count == 0 && (kb.fd >= 0 || linux_console_socket_attached() > 0)) {
    std::uint64_t now = clock_now_ms();
    if (kb.look_now || now - kb.last_look_ms >= kPeekIntervalMs) {
      kb.look_now = false;
      kb.last_look_ms = now;
      if (kb.fd >= 0) take_input(now);
      linux_console_socket_take_keys();
    }
    if (kb.count == 0 && kb.fd >= 0) expire_sequence(now);
  }
  if (kb.count == 0) return false;
  *key = kb.queue[kb.head];
  return true;
}

void linux_keyboard_take() {
  if (kb.count == 0) return;
  kb.head = (kb.head + 1) % kQueueSize;
  --kb.count;
  // Keys that came in one read with this one are due at once.
  if (kb.count > 0) kb.fresh = true;
}

}  // namespace

const KeyboardPart& linux_keyboard() {
  static const KeyboardPart part{linux_keyboard_peek, linux_keyboard_take};
  return part;
}

int linux_keyboard_fd() { return kb.fd; }

int linux_keyboard_wait_limit_ms() {
  if (kb.fd < 0 || !key_decoder_open(kb.decoder)) return -1;
  std::uint64_t waited = clock_now_ms() - kb.last_byte_ms;
  return waited >= kKeySequenceQuietMs ? 0 : static_cast<int>(kKeySequenceQuietMs - waited);
}

void linux_keyboard_look_now() { kb.look_now = true; }

bool linux_keyboard_take_fresh() {
  bool fresh = kb.fresh && kb.count > 0;
  kb.fresh = false;
  return fresh;
}

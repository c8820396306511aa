// The terminal key decoder: escape sequences and UTF-8 turned into PC keys.

#include "machine/linux/terminal/key_decoder.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "machine/console.h"

namespace {

using State = KeyDecoder::State;

constexpr KeyPeek kEscKey{27, 0x01};
constexpr KeyPeek kUnknownKey{0, kScanUnknown};

constexpr KeyPeek extended(std::uint8_t scan) { return KeyPeek{0, scan}; }

// PC scan codes of the letter keys, by position on the keyboard: the code an
// Alt-letter reports.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
};

KeyPeek alt_key(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return extended(kLetterScan[byte - 'a']);
  if (byte >= 'A' && byte <= 'Z') return extended(kLetterScan[byte - 'A']);
  if (byte >= '1' && byte <= '9') return extended(static_cast<std::uint8_t>(0x78 + byte - '1'));
  if (byte == '0') return extended(0x81);
  return kUnknownKey;
}

KeyPeek plain_key(std::uint8_t byte) {
  switch (byte) {
    case 13: return KeyPeek{13, 0x1C};
    case 8:
    case 127: return KeyPeek{8, 0x0E};
    case 9: return KeyPeek{9, 0x0F};
    case 0: return extended(0x03);  // Ctrl-@: the PC reports it as an extended key
    default: return KeyPeek{byte, 0};
  }
}

// Final byte of a cursor or editing key, with no parameter (or the parameter
// 1, which some terminals send with it): the same keys in CSI and SS3 form.
KeyPeek cursor_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return extended(kScanUp);
    case 'B': return extended(kScanDown);
    case 'C': return extended(0x4D);
    case 'D': return extended(0x4B);
    case 'H': return extended(0x47);
    case 'F': return extended(0x4F);
    default: return kUnknownKey;
  }
}

KeyPeek tilde_key(int number) {
  switch (number) {
    case 1: case 7: return extended(0x47);   // Home
    case 2: return extended(0x52);           // Insert
    case 3: return extended(0x53);           // Delete
    case 4: case 8: return extended(0x4F);   // End
    case 5: return extended(0x49);           // Page Up
    case 6: return extended(0x51);           // Page Down
    case 11: case 12: case 13: case 14: case 15:
      return extended(static_cast<std::uint8_t>(0x3B + number - 11));  // F1-F5
    case 17: case 18: case 19: case 20: case 21:
      return extended(static_cast<std::uint8_t>(0x40 + number - 17));  // F6-F10
    case 23: return extended(0x85);          // F11
    case 24: return extended(0x86);          // F12
    default: return kUnknownKey;
  }
}

KeyPeek csi_key(const KeyDecoder& d, std::uint8_t final_byte) {
  if (d.overflow) return kUnknownKey;
  std::string_view params(reinterpret_cast<const char*>(d.params), static_cast<std::size_t>(d.param_len));
  if (final_byte == '~') {
    int number = 0;
    if (params.empty() || params.size() > 2) return kUnknownKey;
    for (char c : params) {
      if (c < '0' || c > '9') return kUnknownKey;
      number = number * 10 + (c - '0');
    }
    return tilde_key(number);
  }
  if (final_byte == 'Z' && params.empty()) return extended(0x0F);  // Shift-Tab
  // A modified key (ESC [ 1 ; 5 A) is not the plain one.
  if (!params.empty() && params != "1") return kUnknownKey;
  return cursor_key(final_byte);
}

KeyPeek ss3_key(std::uint8_t byte) {
  if (byte >= 'P' && byte <= 'S') return extended(static_cast<std::uint8_t>(0x3B + byte - 'P'));  // F1-F4
  return cursor_key(byte);
}

// The code point of a UTF-8 character back to its code page 437 byte, for
// the upper half of the code page (the lower half is ASCII as typed).
int cp437_from_code_point(std::uint32_t cp) {
  static const auto table = [] {
    std::array<std::uint32_t, 128> points{};
    for (int b = 0x80; b < 0x100; ++b) {
      std::string_view s = cp437_to_utf8(static_cast<std::uint8_t>(b));
      std::uint32_t point = 0;
      auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
      if (s.size() == 2) point = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
      else if (s.size() == 3) point = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
      points[static_cast<std::size_t>(b - 0x80)] = point;
    }
    return points;
  }();
  if (cp < 0x80) return -1;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

struct Output {
  KeyPeek* keys;
  int count = 0;
  void add(KeyPeek key) { keys[count++] = key; }
};

void feed_ground(KeyDecoder* d, std::uint8_t byte, Output* out) {
  if (byte == 27) {
    d->state = State::Escape;
    return;
  }
  if (byte < 0x80) {
    out->add(plain_key(byte));
    return;
  }
  if (d->eight_bit_meta) {
    std::uint8_t key = byte & 0x7F;
    out->add(key >= 0x20 && key < 0x7F ? alt_key(key) : kUnknownKey);
    return;
  }
  // A UTF-8 lead byte; stray continuation bytes and invalid leads are dropped.
  if (byte >= 0xC2 && byte <= 0xDF) {
    d->code_point = byte & 0x1Fu;
    d->utf8_left = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    d->code_point = byte & 0x0Fu;
    d->utf8_left = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    d->code_point = byte & 0x07u;
    d->utf8_left = 3;
  } else {
    return;
  }
  d->state = State::Utf8;
}

void start_csi(KeyDecoder* d) {
  d->state = State::Csi;
  d->param_len = 0;
  d->overflow = false;
}

// After ESC: a sequence's introducer, Alt with a key, or two keys.
void feed_escape(KeyDecoder* d, std::uint8_t byte, Output* out) {
  if (byte == '[') {
    start_csi(d);
  } else if (byte == 'O') {
    d->state = State::Ss3;
  } else if (byte == 27) {
    out->add(kEscKey);  // the first ESC was a key of its own; the second may start a sequence
  } else if (byte >= 0x20 && byte < 0x7F) {
    out->add(alt_key(byte));
    d->state = State::Ground;
  } else {
    // ESC, then a control key or a non-ASCII byte: two keys.
    out->add(kEscKey);
    d->state = State::Ground;
    feed_ground(d, byte, out);
  }
}

// Inside ESC [: parameter bytes until the final byte names the key.
void feed_csi(KeyDecoder* d, std::uint8_t byte, Output* out) {
  if (byte == '[' && d->param_len == 0 && !d->overflow) {
    d->state = State::LinuxFunction;  // the Linux console's ESC [ [ A .. E for F1-F5
  } else if (byte >= 0x20 && byte <= 0x3F) {
    if (d->param_len < static_cast<int>(sizeof d->params)) d->params[d->param_len++] = byte;
    else d->overflow = true;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    out->add(csi_key(*d, byte));
    d->state = State::Ground;
  } else {
    // Not part of a sequence: the sequence so far is one key, the byte another.
    out->add(kUnknownKey);
    d->state = State::Ground;
    feed_ground(d, byte, out);
  }
}

void feed_linux_function(KeyDecoder* d, std::uint8_t byte, Output* out) {
  d->state = State::Ground;
  if (byte >= 'A' && byte <= 'E') {
    out->add(extended(static_cast<std::uint8_t>(0x3B + byte - 'A')));
  } else {
    out->add(kUnknownKey);
    if (byte < 0x20 || byte >= 0x7F) feed_ground(d, byte, out);
  }
}

void feed_ss3(KeyDecoder* d, std::uint8_t byte, Output* out) {
  d->state = State::Ground;
  if (byte >= 0x20 && byte < 0x7F) {
    out->add(ss3_key(byte));
  } else {
    out->add(kUnknownKey);
    feed_ground(d, byte, out);
  }
}

// A continuation byte of a UTF-8 character; the character, once whole, is
// its code page 437 byte when it has one.
void feed_utf8(KeyDecoder* d, std::uint8_t byte, Output* out) {
  if ((byte & 0xC0) != 0x80) {
    d->state = State::Ground;  // a character cut short is dropped
    feed_ground(d, byte, out);
    return;
  }
  d->code_point = d->code_point << 6 | (byte & 0x3Fu);
  if (--d->utf8_left == 0) {
    d->state = State::Ground;
    if (int cp437 = cp437_from_code_point(d->code_point); cp437 >= 0)
      out->add(KeyPeek{static_cast<std::uint8_t>(cp437), 0});
  }
}

}  // namespace

int key_decoder_feed(KeyDecoder* d, std::uint8_t byte, KeyPeek out_keys[kMaxKeysPerByte]) {
  Output out{out_keys};
  switch (d->state) {
    case State::Ground: feed_ground(d, byte, &out); break;
    case State::Escape: feed_escape(d, byte, &out); break;
    case State::Csi: feed_csi(d, byte, &out); break;
    case State::LinuxFunction: feed_linux_function(d, byte, &out); break;
    case State::Ss3: feed_ss3(d, byte, &out); break;
    case State::Utf8: feed_utf8(d, byte, &out); break;
  }
  return out.count;
}

bool key_decoder_open(const KeyDecoder& d) { return d.state != State::Ground; }

int key_decoder_expire(KeyDecoder* d, KeyPeek out_keys[kMaxKeysPerByte]) {
  Output out{out_keys};
  switch (d->state) {
    case State::Ground:
    case State::Utf8:
      break;
    case State::Escape:
      out.add(kEscKey);
      break;
    case State::Csi:
    case State::LinuxFunction:
    case State::Ss3:
      out.add(kUnknownKey);
      break;
  }
  d->state = State::Ground;
  return out.count;
}

void key_terminal_raw(termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | INLCR | IGNCR | ICRNL | IXON | IXOFF | ISTRIP | PARMRK);
  t->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  t->c_cc[VSUSP] = _POSIX_VDISABLE;
}

// Keys from the caller and the sysop, and the line editor with its field
// filters.

#include "doorkit/terminal/input.h"

#include <algorithm>

#include "doorkit/sysop.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "doorkit/watchdog.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kEscape = 27;
constexpr std::uint8_t kBlank = 32;
constexpr std::uint8_t kPasswordMark = 254;  // a small square

bool is_upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
std::uint8_t to_upper(std::uint8_t c) { return is_lower(c) ? static_cast<std::uint8_t>(c - 32) : c; }
std::uint8_t to_lower(std::uint8_t c) { return is_upper(c) ? static_cast<std::uint8_t>(c + 32) : c; }
// ( ) * + , - . / : the punctuation a name may hold, after which a letter
// starts a new word.
bool is_name_punctuation(std::uint8_t c) { return c >= 40 && c <= 47; }

// The character to store for ch typed after entry, or 0 to refuse it.
std::uint8_t filter(InputStyle style, std::uint8_t ch, const Text<80>& entry) {
  switch (style) {
    case InputStyle::Plain:
    case InputStyle::Password: return ch;
    case InputStyle::Lower: return to_lower(ch);
    case InputStyle::Upper: return to_upper(ch);
    case InputStyle::ProperName: {
      ch = to_lower(ch);
      if (ch != kBlank && !is_name_punctuation(ch) && !is_lower(ch)) return 0;
      std::uint8_t last = entry.at(entry.size());
      bool word_start = entry.empty() || last == kBlank || is_name_punctuation(last);
      return word_start ? to_upper(ch) : ch;
    }
    case InputStyle::Digits: return is_digit(ch) ? ch : 0;
    case InputStyle::Letters: ch = to_upper(ch); return is_upper(ch) ? ch : 0;
    case InputStyle::Phone:
      return ch == kBlank || ch == '(' || ch == ')' || ch == '-' || is_digit(ch) ? ch : 0;
    case InputStyle::Capitalised: return entry.empty() ? to_upper(ch) : ch;
  }
  return ch;
}

void rub_out() { door_put_text("\x08 \x08"); }

void put_repeated(std::uint8_t ch, int count) {
  for (int i = 0; i < count; ++i) door_put_char(ch);
}

}  // namespace

bool remote_char_waiting() {
  watch_carrier();
  if (door.baud_rate == 0) return false;
  return (fossil_status(door.com_port) & kFossilInputReady) != 0;
}

std::uint8_t remote_get_char() {
  if (door.baud_rate == 0) return 0;
  while (!remote_char_waiting()) clock_idle();
  return fossil_receive(door.com_port);
}

bool key_waiting() { return poll_local_keyboard() || remote_char_waiting(); }

std::uint8_t door_get_key() {
  // Polls thin out as the wait grows: after n misses the next comes after
  // min(5n, 250) + 1 turns. Only a turn that polls idles the machine.
  std::uint8_t interval = 0;
  std::uint8_t counter = 0;
  for (bool done = false; !done;) {
    if (++counter <= interval) continue;
    counter = 0;
    if (key_waiting()) {
      done = true;
    } else {
      if (interval < 250) interval = static_cast<std::uint8_t>(interval + 5);
      clock_idle();
    }
  }
  // The local key wins; the caller's stays in the driver for the next call.
  if (poll_local_keyboard()) return keyboard_read();
  return remote_get_char();
}

Text<80> door_input_line(std::uint8_t max_length, std::uint8_t colour, InputStyle style) {
  max_length = std::min<std::uint8_t>(max_length, 80);
  bool password = style == InputStyle::Password;
  door_set_colour(static_cast<std::uint8_t>(colour + 16));
  put_repeated(kBlank, max_length);
  put_repeated(kBackspace, max_length);

  Text<80> entry;
  for (bool done = false; !done;) {
    std::uint8_t ch = door_get_key();
    switch (ch) {
      case kBackspace:
        if (!entry.empty()) {
          entry.truncate(entry.size() - 1);
          rub_out();
        }
        break;
      case kEscape:
        for (std::size_t i = 0; i < entry.size(); ++i) rub_out();
        entry.truncate(0);
        break;
      case kReturn:
        // An entry of fewer than seven characters (blanks, brackets and hyphens
        // count as the digits do) is no phone number yet: the entry goes on.
        done = style != InputStyle::Phone || entry.size() > 6;
        break;
      default: {
        if (entry.empty() && ch == kBlank && style != InputStyle::Plain) break;
        if (entry.size() >= max_length) break;
        std::uint8_t stored = filter(style, ch, entry);
        if (stored == 0) break;
        entry.push_back(static_cast<char>(stored));
        door_put_char(password ? kPasswordMark : stored);
        break;
      }
    }
  }

  door_set_colour(colour);
  put_repeated(kBlank, max_length - static_cast<int>(entry.size()) + 1);
  put_repeated(kBackspace, max_length + 1);
  for (char c : entry.view()) door_put_char(password ? kPasswordMark : static_cast<std::uint8_t>(c));
  if (style != InputStyle::Plain)
    while (!entry.empty() && entry.at(entry.size()) == kBlank) entry.truncate(entry.size() - 1);
  return entry;
}

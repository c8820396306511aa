// The line editor fed arbitrary keys from the caller and the sysop, on the
// virtual line and clock. The first three bytes choose the field (style,
// length) and the session (terminal, local or remote, pace of typing); the
// rest are keys. A byte 0xE0 sends the next byte to the local keyboard as an
// extended key (the sysop's Alt-H, Alt-C, arrows). After the keys the caller
// drops carrier and the sysop presses ESC (which ends a chat the keys may
// have opened: a chat waits for the sysop, as it should), so every input
// ends: with a line, or with the door's end (time-out in a local session).
#include <cstddef>
#include <cstdint>

#include "doorkit/session.h"
#include "doorkit/terminal/input.h"
#include "fuzz_support.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"

namespace {

constexpr std::uint8_t kLocalExtended = 0xE0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// What each field may hand back, whatever was typed.
bool fits_style(InputStyle style, const Text<80>& line) {
  for (char c : line.view()) {
    switch (style) {
      case InputStyle::Digits:
        if (!is_digit(c)) return false;
        break;
      case InputStyle::Letters:
        if (!is_upper(c)) return false;
        break;
      case InputStyle::Phone:
        if (!is_digit(c) && c != ' ' && c != '(' && c != ')' && c != '-') return false;
        break;
      case InputStyle::ProperName:
        if (!is_lower(c) && !is_upper(c) && c != ' ' && !(c >= 40 && c <= 47)) return false;
        break;
      case InputStyle::Lower:
        if (is_upper(c)) return false;
        break;
      case InputStyle::Upper:
        if (is_lower(c)) return false;
        break;
      default: break;
    }
  }
  if (style != InputStyle::Plain && !line.empty() && line.at(line.size()) == ' ') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  auto style = static_cast<InputStyle>(data[0] % 10);  // 9: a style the editor doesn't know
  std::uint8_t max_length = data[1];
  std::uint8_t flags = data[2];
  bool local = flags & 1;
  std::uint32_t gap_ms = (flags >> 2) * 50u;

  fuzz_reset();
  vclock_set_limit(6ull * 3600 * 1000);
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = local ? 0 : 2400;
  door.time_left = 5;
  door.user_name = "John Smith";
  door.graphics_mode = (flags & 2) ? GraphicsMode::Ansi : GraphicsMode::Ascii;
  if (!local) vline_set_carrier(0, true);

  std::uint64_t at = 0;
  for (std::size_t i = 3; i < size; ++i, at += gap_ms) {
    if (data[i] == kLocalExtended && i + 1 < size) {
      vkeyboard_press(at, 0, data[++i]);
    } else if (local) {
      vkeyboard_press(at, data[i]);
    } else {
      vline_push_at(0, at, std::string_view(reinterpret_cast<const char*>(data + i), 1));
    }
  }
  vkeyboard_press(at + 500, 27);
  if (!local) vline_set_carrier_at(0, at + 1000, false);

  Text<80> line;
  bool returned = false;
  fuzz_exit_status_of([&] {
    line = door_input_line(max_length, 15, style);
    returned = true;
  });
  if (returned) {
    FUZZ_CHECK(line.size() <= max_length);
    FUZZ_CHECK(fits_style(style, line));
  }
  return 0;
}

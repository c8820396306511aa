// The scripted keyboard: keys a test pressed, each due at its virtual time.

#include <deque>

#include "machine/machine.h"
#include "machine/parts.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {

struct ScriptedKey {
  std::uint64_t at;
  KeyPeek key;
};

struct VirtualKeyboard {
  std::deque<ScriptedKey> keys;     // in the order pressed; each due from its time on
  bool fresh = false;               // a key was taken since the last idle, and the next is due
};

VirtualKeyboard vkeyboard;

std::uint64_t next_key(void*) {
  return vkeyboard.keys.empty() || vkeyboard.keys.front().at <= vclock_now()
             ? kNever
             : vkeyboard.keys.front().at;
}

void advance_keys(void*, std::uint64_t) {}

void register_with_clock() {
  vclock_add_device(VirtualDevice{&vkeyboard, next_key, advance_keys});
}

}  // namespace

void vkeyboard_reset() {
  machine_note_change();
  vkeyboard = VirtualKeyboard{};
  register_with_clock();
}

void vkeyboard_press(std::uint64_t at_ms, std::uint8_t char_code, std::uint8_t scan_code) {
  machine_note_change();
  std::uint64_t at = at_ms;
  // Keys come out in the order they were pressed.
  if (!vkeyboard.keys.empty() && vkeyboard.keys.back().at > at) at = vkeyboard.keys.back().at;
  vkeyboard.keys.push_back(ScriptedKey{at, KeyPeek{char_code, scan_code}});
  register_with_clock();
}

void vkeyboard_type(std::uint64_t at_ms, std::string_view text, std::uint32_t gap_ms) {
  std::uint64_t at = at_ms;
  for (char c : text) {
    vkeyboard_press(at, static_cast<std::uint8_t>(c), 0);
    at += gap_ms;
  }
}

std::size_t vkeyboard_pending() {
  return vkeyboard.keys.size() + (keyboard_second_read_owed() ? 1 : 0);
}

namespace {

bool virtual_keyboard_peek(KeyPeek* key) {
  if (vkeyboard.keys.empty() || vkeyboard.keys.front().at > vclock_now()) return false;
  *key = vkeyboard.keys.front().key;
  return true;
}

void virtual_keyboard_take() {
  if (!vkeyboard.keys.empty()) vkeyboard.keys.pop_front();
  if (!vkeyboard.keys.empty() && vkeyboard.keys.front().at <= vclock_now()) vkeyboard.fresh = true;
}

}  // namespace

const KeyboardPart& virtual_keyboard() {
  static const KeyboardPart part{virtual_keyboard_peek, virtual_keyboard_take};
  return part;
}

bool virtual_keyboard_take_fresh() {
  bool fresh = vkeyboard.fresh;
  vkeyboard.fresh = false;
  return fresh;
}

// The keyboard's contract above either machine's queue of keys: peeking
// takes nothing, and an extended key (character code 0) is read twice, first
// 0, then its scan code.

#include "machine/keyboard.h"

#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/parts.h"

namespace {
int second_read = -1;  // the scan code an extended key still owes, or -1
}  // namespace

void keyboard_forget_second_read() { second_read = -1; }

bool keyboard_second_read_owed() { return second_read >= 0; }

bool keyboard_peek(KeyPeek* key) {
  if (second_read >= 0) {
    *key = KeyPeek{0, static_cast<std::uint8_t>(second_read)};
    return true;
  }
  return machine_keyboard().peek(key);
}

std::uint8_t keyboard_read() {
  if (second_read >= 0) {
    auto scan = static_cast<std::uint8_t>(second_read);
    second_read = -1;
    return scan;
  }
  const KeyboardPart& part = machine_keyboard();
  KeyPeek key;
  while (!part.peek(&key)) clock_idle();
  part.take();
  machine_note_change();
  if (key.char_code == 0) second_read = key.scan_code;
  return key.char_code;
}

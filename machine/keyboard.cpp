// The keyboard's routines, each handed to the machine chosen.

#include "machine/keyboard.h"

#include "machine/linux/linux_parts.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_parts.h"

bool keyboard_peek(KeyPeek* key) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_keyboard_peek(key);
    case MachineKind::Virtual: return virtual_keyboard_peek(key);
  }
  return false;
}

std::uint8_t keyboard_read() {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_keyboard_read();
    case MachineKind::Virtual: return virtual_keyboard_read();
  }
  return 0;
}

#include <poll.h>
#include <unistd.h>

#include "machine/clock.h"
#include "machine/linux/linux_parts.h"

// The local keyboard on Linux: standard input, when it is a terminal. Until
// the raw keyboard is in place, no local key is ever reported, and a read
// waits for ever (nothing in the door reads a key it has not seen waiting).

void linux_keyboard_start() {}

bool linux_keyboard_peek(KeyPeek*) { return false; }

std::uint8_t linux_keyboard_read() {
  for (;;) clock_idle();
}

int linux_keyboard_fd() { return -1; }

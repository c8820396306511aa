// The clock's routines, dispatched to the machine's clock.

#include "machine/clock.h"

#include "machine/machine.h"
#include "machine/parts.h"

std::uint16_t clock_minute() { return machine_clock().minute(); }
// Time moves in a wait, and anything may have happened meanwhile.
void clock_delay_ms(std::uint32_t ms) {
  machine_clock().delay_ms(ms);
  machine_note_change();
}
void clock_idle() {
  machine_clock().idle();
  machine_note_change();
}
std::uint64_t clock_now_ms() { return machine_clock().now_ms(); }

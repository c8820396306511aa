// The clock's routines, each handed to the machine chosen: minute, delays, idle
// and the time now.

#include "machine/clock.h"

#include "machine/linux/linux_parts.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_parts.h"

std::uint16_t clock_minute() {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_clock_minute();
    case MachineKind::Virtual: return virtual_clock_minute();
  }
  return 0;
}

void clock_delay_ms(std::uint32_t ms) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_clock_delay(ms); return;
    case MachineKind::Virtual: virtual_clock_delay(ms); return;
  }
}

void clock_idle() {
  switch (machine_kind) {
    case MachineKind::Linux: linux_clock_idle(); return;
    case MachineKind::Virtual: virtual_clock_idle(); return;
  }
}

std::uint64_t clock_now_ms() {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_clock_now();
    case MachineKind::Virtual: return virtual_clock_now();
  }
  return 0;
}

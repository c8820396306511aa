// The memory figure of the status line, handed to the machine chosen.

#include "machine/linux/linux_parts.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_parts.h"

std::uint32_t machine_largest_free_block() {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_largest_free_block();
    case MachineKind::Virtual: return virtual_largest_free_block();
  }
  return 0;
}

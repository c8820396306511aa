// The virtual memory figure, which a test can set.

#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {
constexpr std::uint32_t kDefaultFreeMemory = 512000;
std::uint32_t free_memory = kDefaultFreeMemory;
}  // namespace

void vmemory_reset() { free_memory = kDefaultFreeMemory; }
void vmachine_set_free_memory(std::uint32_t bytes) { free_memory = bytes; }
std::uint32_t virtual_largest_free_block() { return free_memory; }

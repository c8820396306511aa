// The memory figure on Linux. A DOS program reported the largest block its
// heap could still hand out; the nearest true figure here is the free space
// the malloc arena already holds, which an allocation can take without
// asking the kernel for more. The door allocates almost nothing, so it stays
// within the status line's three columns (below 999 000 bytes) in ordinary
// use; the system's own free memory, gigabytes, would not fit.
#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "machine/linux/linux_parts.h"

std::uint32_t linux_largest_free_block() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<std::uint32_t>(std::min<std::size_t>(info.fordblks, UINT32_MAX));
}

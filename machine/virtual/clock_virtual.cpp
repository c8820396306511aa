// The virtual clock: time moves only by delays and idling, to the next event of
// the devices registered with it.

#include <algorithm>
#include <vector>

#include "machine/console.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {

struct VirtualClock {
  std::uint64_t now = 0;
  std::uint64_t wall_offset = 0;
  std::uint64_t limit = 48ull * 3600 * 1000;
  std::uint64_t idles = 0;
  std::uint64_t delayed = 0;
  std::vector<VirtualDevice> devices;
};

VirtualClock vclock;

std::uint64_t next_device_event() {
  std::uint64_t next = kNever;
  // Copy: a device may add or remove devices while it is advanced.
  for (const VirtualDevice& d : std::vector<VirtualDevice>(vclock.devices))
    next = std::min(next, d.next_event(d.ctx));
  return next;
}

void advance_devices() {
  for (const VirtualDevice& d : std::vector<VirtualDevice>(vclock.devices))
    d.advance_to(d.ctx, vclock.now);
}

// Moves to target, serving every device event on the way in time order.
void run_until(std::uint64_t target) {
  // Whatever the devices do as time moves, the door sees afresh.
  machine_note_change();
  std::uint64_t last = kNever;
  int stalls = 0;
  for (;;) {
    std::uint64_t next = next_device_event();
    if (next > target) break;
    vclock.now = std::max(vclock.now, next);
    // A device that keeps reporting an event it has been advanced to would
    // stop time; after a few rounds it is passed over.
    if (vclock.now == last) {
      if (++stalls > 100) break;
    } else {
      last = vclock.now;
      stalls = 0;
    }
    advance_devices();
  }
  vclock.now = target;
  advance_devices();
}

std::uint64_t next_minute_boundary() {
  std::uint64_t wall = vclock.wall_offset + vclock.now;
  return (wall / 60000 + 1) * 60000 - vclock.wall_offset;
}

}  // namespace

void vclock_reset(std::uint64_t wall_ms_into_hour) {
  machine_note_change();
  vclock = VirtualClock{};
  vclock.wall_offset = wall_ms_into_hour % 3600000;
}

std::uint64_t vclock_now() { return vclock.now; }

void vclock_add_device(VirtualDevice device) {
  vclock_remove_device(device.ctx);
  vclock.devices.push_back(device);
}

void vclock_remove_device(void* ctx) {
  std::erase_if(vclock.devices, [ctx](const VirtualDevice& d) { return d.ctx == ctx; });
}

void vclock_advance(std::uint64_t ms) { run_until(vclock.now + ms); }
void vclock_set_limit(std::uint64_t ms) { vclock.limit = ms; }
std::uint64_t vclock_idle_count() { return vclock.idles; }
std::uint64_t vclock_delayed_ms() { return vclock.delayed; }

namespace {

std::uint16_t virtual_clock_minute() {
  return static_cast<std::uint16_t>((vclock.wall_offset + vclock.now) / 60000 % 60);
}

void virtual_clock_delay(std::uint32_t ms) {
  if (console_flush_owed()) console_flush();
  vclock.delayed += ms;
  run_until(vclock.now + ms);
}

void virtual_clock_idle() {
  machine_note_change();
  if (console_flush_owed()) console_flush();
  ++vclock.idles;
  // Nothing the door polls can change before the next event: a device's, or
  // the minute turning over (the time tick watches it).
  // Keys already due are the door's to act on first.
  std::uint64_t next = std::min(next_device_event(), next_minute_boundary());
  if (virtual_keyboard_take_fresh()) next = vclock.now;
  if (next > vclock.now) run_until(next);
  else advance_devices();
  if (vclock.now > vclock.limit) throw VirtualTimeLimit{vclock.now};
}

std::uint64_t virtual_clock_now() { return vclock.now; }

}  // namespace

const ClockPart& virtual_clock() {
  static const ClockPart part{virtual_clock_minute, virtual_clock_delay, virtual_clock_idle, virtual_clock_now};
  return part;
}

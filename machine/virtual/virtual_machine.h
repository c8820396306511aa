// The test machine's controls: a virtual clock that only delays and idling
// move, devices that schedule events on it (the scripted keyboard, the
// virtual serial line and whatever drives its far end), and the scripted
// keyboard itself. The console model is read through machine/console.h.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::uint64_t kNever = UINT64_MAX;

/// Chooses the test machine and resets all of its state: virtual clock at 0,
/// empty keyboard script, blank console model, no serial ports, no faults.
void machine_use_virtual();

/// What machine_exit throws on the virtual machine.
struct ProcessExit {
  int status;  ///< the low 8 bits, as the BBS would see them
  int code;    ///< the full code handed to machine_exit
};

/// A device with events of its own on the virtual clock. The clock asks each
/// for its next event and, as time moves, tells each the new time. A device
/// must report a next event later than the time it was last advanced to.
struct VirtualDevice {
  void* ctx = nullptr;
  std::uint64_t (*next_event)(void* ctx) = nullptr;  ///< kNever when none
  void (*advance_to)(void* ctx, std::uint64_t now_ms) = nullptr;
};

/// Resets the clock to 0 with no devices. wall_ms_into_hour sets the local
/// time at 0: minute = (wall_ms_into_hour + now) / 60000 mod 60.
void vclock_reset(std::uint64_t wall_ms_into_hour = 0);
std::uint64_t vclock_now();
void vclock_add_device(VirtualDevice device);
void vclock_remove_device(void* ctx);
/// Moves time forward by ms, serving every device event on the way.
void vclock_advance(std::uint64_t ms);
/// Virtual time beyond which idling throws VirtualTimeLimit (default 48 h),
/// so a door that would wait for ever fails its test instead of hanging it.
void vclock_set_limit(std::uint64_t ms);
/// How often the door has idled, and how much virtual time delays took.
std::uint64_t vclock_idle_count();
std::uint64_t vclock_delayed_ms();

struct VirtualTimeLimit {
  std::uint64_t now_ms;
};

/// Scripted local keyboard: a key pressed at a virtual time waits from then on.
void vkeyboard_reset();
void vkeyboard_press(std::uint64_t at_ms, std::uint8_t char_code, std::uint8_t scan_code = 0);
/// Ordinary keys, one every gap_ms from at_ms.
void vkeyboard_type(std::uint64_t at_ms, std::string_view text, std::uint32_t gap_ms = 0);
/// Keys pressed and not yet taken (including those not yet due).
std::size_t vkeyboard_pending();

/// The free-memory figure the virtual machine reports (512000 after a reset).
void vmachine_set_free_memory(std::uint32_t bytes);

// The local keyboard, as a PC BIOS keyboard service offers it: whether a key
// waits and which (character code and scan code) without taking it, and
// taking it. An ordinary key reads as its character code; an extended key
// (character code 0: arrows, Alt-letters, function keys) takes two reads,
// first 0, then its scan code.
//
// Threads and signals: for the door's one thread. The carrier watcher's
// thread calls none of these; a signal handler reaches them only through
// the ending steps of a crash or of a stop not served in time, which an
// alarm bounds (machine/linux/process/README.md).
#pragma once

#include <cstdint>

struct KeyPeek {
  std::uint8_t char_code = 0;
  std::uint8_t scan_code = 0;
};

/// True when a key waits; fills key without taking it. Never blocks.
bool keyboard_peek(KeyPeek* key);

/// Takes the next key, waiting for one (the wait idles the machine).
std::uint8_t keyboard_read();

/// Scan codes the door acts on.
constexpr std::uint8_t kScanUp = 0x48;
constexpr std::uint8_t kScanDown = 0x50;
constexpr std::uint8_t kScanAltH = 0x23;
constexpr std::uint8_t kScanAltC = 0x2E;

// The Linux forms of the machine's parts, as the dispatching routines of
// machine/ call them.
#pragma once

#include <cstdint>

#include "machine/keyboard.h"

std::uint16_t linux_clock_minute();
void linux_clock_delay(std::uint32_t ms);
void linux_clock_idle();
std::uint64_t linux_clock_now();

/// Sets up the local keyboard (raw mode when standard input is a terminal
/// that is not the serial line); restored on every way out.
void linux_keyboard_start();
bool linux_keyboard_peek(KeyPeek* key);
std::uint8_t linux_keyboard_read();
/// Descriptor idle should watch for local keys, or -1.
int linux_keyboard_fd();

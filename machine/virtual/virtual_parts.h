// The virtual forms of the machine's parts, as the dispatching routines of
// machine/ call them. Tests use machine/virtual/virtual_machine.h instead.
#pragma once

#include <cstdint>

#include "machine/keyboard.h"

std::uint16_t virtual_clock_minute();
void virtual_clock_delay(std::uint32_t ms);
void virtual_clock_idle();
std::uint64_t virtual_clock_now();

bool virtual_keyboard_peek(KeyPeek* key);
std::uint8_t virtual_keyboard_read();

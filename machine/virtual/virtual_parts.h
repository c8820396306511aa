// The virtual machine's parts as tables (machine/parts.h), each from the file
// of its part, for machine_use_virtual to install, and the resets it runs.
// Tests use machine/virtual/virtual_machine.h instead.
#pragma once

#include <cstdint>

#include "machine/keyboard.h"
#include "machine/log.h"
#include "machine/parts.h"

const ClockPart& virtual_clock();
const KeyboardPart& virtual_keyboard();
const FilesPart& virtual_files();
const SerialPart& virtual_serial();
const LogPart& virtual_log();

/// True once after a take that left a key due behind it: idle then moves no
/// time, so the door acts on that key before anything else happens.
bool virtual_keyboard_take_fresh();

std::uint32_t virtual_largest_free_block();
void vmemory_reset();
void vlog_reset();

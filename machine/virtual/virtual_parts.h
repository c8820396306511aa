// The virtual forms of the machine's parts, as machine_use_virtual installs
// them (machine/parts.h). Tests use machine/virtual/virtual_machine.h instead.
#pragma once

#include <cstdint>

#include "machine/keyboard.h"
#include "machine/log.h"
#include "machine/parts.h"

std::uint16_t virtual_clock_minute();
void virtual_clock_delay(std::uint32_t ms);
void virtual_clock_idle();
std::uint64_t virtual_clock_now();

bool virtual_keyboard_peek(KeyPeek* key);
void virtual_keyboard_take();
/// True once after a take that left a key due behind it: idle then moves no
/// time, so the door acts on that key before anything else happens.
bool virtual_keyboard_take_fresh();

std::uint16_t virtual_serial_init(std::uint16_t port, struct SerialDriverInfo* info);
void virtual_serial_deinit(std::uint16_t port);
void virtual_serial_transmit(std::uint16_t port, std::uint8_t ch);
std::uint8_t virtual_serial_receive(std::uint16_t port);
std::uint16_t virtual_serial_status(std::uint16_t port);
void virtual_serial_set_dtr(std::uint16_t port, bool raised);
void virtual_serial_purge_output(std::uint16_t port);
void virtual_serial_purge_input(std::uint16_t port);
void virtual_serial_set_flow_control(std::uint16_t port, std::uint8_t mask);
void virtual_serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate);
std::string virtual_serial_line_name(std::uint16_t port);

const FilesPart& virtual_files();

std::uint32_t virtual_largest_free_block();
void vmemory_reset();

std::string virtual_log_setting();
bool virtual_log_system(LogPriority priority, std::string_view record);
std::string virtual_log_time_stamp();
long virtual_log_process_id();
void virtual_log_standard_error(std::string_view line);
void vlog_reset();

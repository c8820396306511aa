// The virtual forms of the machine's parts, as the dispatching routines of
// machine/ call them. Tests use machine/virtual/virtual_machine.h instead.
#pragma once

#include <cstdint>

#include "machine/files.h"
#include "machine/keyboard.h"

std::uint16_t virtual_clock_minute();
void virtual_clock_delay(std::uint32_t ms);
void virtual_clock_idle();
std::uint64_t virtual_clock_now();

bool virtual_keyboard_peek(KeyPeek* key);
std::uint8_t virtual_keyboard_read();
/// True once after a read that left a key due behind it: idle then moves no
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

int virtual_files_open(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing);
int virtual_files_create(MachineFile* f, std::string_view path, FileSharing sharing);
int virtual_files_create_new(MachineFile* f, std::string_view path, FileSharing sharing);
int virtual_files_create_temp(MachineFile* f, std::string_view dir);
int virtual_files_write(MachineFile* f, const void* buffer, std::size_t count);
int virtual_files_rename(std::string_view from, std::string_view to);
int virtual_files_remove(std::string_view path);

std::uint32_t virtual_largest_free_block();
void vmemory_reset();

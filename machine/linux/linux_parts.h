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

std::uint16_t linux_serial_init(std::uint16_t port, struct SerialDriverInfo* info);
void linux_serial_deinit(std::uint16_t port);
void linux_serial_transmit(std::uint16_t port, std::uint8_t ch);
std::uint8_t linux_serial_receive(std::uint16_t port);
std::uint16_t linux_serial_status(std::uint16_t port);
void linux_serial_set_dtr(std::uint16_t port, bool raised);
void linux_serial_purge_output(std::uint16_t port);
void linux_serial_purge_input(std::uint16_t port);
void linux_serial_set_flow_control(std::uint16_t port, std::uint8_t mask);
void linux_serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate);

std::uint32_t linux_largest_free_block();

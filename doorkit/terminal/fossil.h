// The serial-driver calls: nine thin operations on the machine's serial port.
// Every driver call the door makes goes through one of these, always for the
// port handed in (the door passes door.com_port).
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "machine/io_error.h"

constexpr std::uint16_t kFossilCarrier = 0x0080;
constexpr std::uint16_t kFossilInputReady = 0x0100;
constexpr std::uint16_t kFossilRoom = 0x2000;
constexpr std::uint16_t kFossilOutputEmpty = 0x4000;
constexpr std::uint16_t kFossilSignature = 0x1954;

/// Flow-control masks for fossil_set_flow_control.
constexpr std::uint8_t kFossilFlowXonXoff = 1;  ///< XON/XOFF on transmit
constexpr std::uint8_t kFossilFlowCtsRts = 2;   ///< CTS/RTS

/// Queues ch; waits while the output queue is full.
void fossil_transmit(std::uint16_t port, std::uint8_t ch);
/// Queues as many characters of data as the output queue takes now, without
/// waiting (a driver's block write); returns how many it took.
std::size_t fossil_write_block(std::uint16_t port, std::string_view data);
/// The next received character; waits for one.
std::uint8_t fossil_receive(std::uint16_t port);
std::uint16_t fossil_status(std::uint16_t port);
/// Takes the port. Answers 1954h when the driver serves it, and then stores
/// the highest function number and the revision in door.fossil_max_function
/// and door.fossil_revision. break_flag may be null. Refused, why (when
/// given) gets the port's reason, without its name, or a success when the
/// port gave none (machine/serial.h).
std::uint16_t fossil_init(std::uint16_t port, std::uint16_t* break_flag, IoStatus* why = nullptr);
void fossil_deinit(std::uint16_t port);
void fossil_set_dtr(std::uint16_t port, bool raised);
void fossil_purge_output(std::uint16_t port);
void fossil_purge_input(std::uint16_t port);
void fossil_set_flow_control(std::uint16_t port, std::uint8_t mask);
/// While set, the line's carrier may drop without the system ending the
/// door (a tty's hang-up signal is not taken); cleared, the line's own
/// setting comes back.
void fossil_tolerate_carrier_loss(std::uint16_t port, bool tolerate);
/// What the sysop should be told about the line the last fossil_init of the
/// port took (one without modem lines), or an empty text.
const char* fossil_port_notice(std::uint16_t port);
/// What the port is, for the sysop's log: the line's setting without any
/// credentials in it (machine/serial.h).
std::string fossil_line_name(std::uint16_t port);

// Serial ports: the nine operations the door's serial driver offers, on the
// machine's ports. COM n (port number n-1) is found on Linux from the
// environment variable ZEMBO_COM<n>: a device path (a termios serial device),
// "fd:N" (a descriptor inherited from the BBS) or "rfc2217://HOST:PORT" (a
// networked serial port); unset, it is /dev/ttyS<n-1>. On the virtual machine
// each port is an in-process line whose far end a test drives
// (machine/virtual/virtual_line.h).
//
// Threads and signals: for the door's one thread. The carrier watcher's
// thread calls none of these; a signal handler reaches them only through
// the ending steps of a crash or of a stop not served in time, which an
// alarm bounds (machine/linux/process/README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/io_error.h"

/// Status word bits the door reads.
constexpr std::uint16_t kSerialCarrier = 0x0080;      ///< carrier detect
constexpr std::uint16_t kSerialInputReady = 0x0100;   ///< a received byte waits
constexpr std::uint16_t kSerialRoom = 0x2000;         ///< room in the output queue
constexpr std::uint16_t kSerialOutputEmpty = 0x4000;  ///< everything sent

/// Flow-control masks.
constexpr std::uint8_t kFlowXonXoff = 1;  ///< XON/XOFF on transmit
constexpr std::uint8_t kFlowCtsRts = 2;   ///< CTS/RTS

/// What a driver that has taken a port reports about itself.
struct SerialDriverInfo {
  std::uint8_t max_function = 0;  ///< highest driver function supported
  std::uint8_t revision = 0;
};

/// The answer of a driver that has taken the port.
constexpr std::uint16_t kSerialDriverSignature = 0x1954;

/// Takes the port. Returns kSerialDriverSignature and fills info when the
/// port is served; any other value means no driver for that port. Refused,
/// why (when given) gets the reason in the sysop's words, without the
/// port's name: the system's error text ("Device or resource busy"), and
/// for a line another program holds the pid of its lock's owner ("... (locked
/// by pid 812)"); a port refused without a reason leaves why a success.
std::uint16_t serial_init(std::uint16_t port, SerialDriverInfo* info, IoStatus* why = nullptr);
/// Releases the port; the line is not hung up.
void serial_deinit(std::uint16_t port);
/// Queues a byte, waiting (idling) while the output queue is full.
void serial_transmit(std::uint16_t port, std::uint8_t ch);
/// Queues as many of the bytes as the output queue takes now, without
/// waiting and without handing anything to the line: what a run of
/// transmits would queue before one found the queue full (the line is read
/// and handed output at the next transmit, status or wait, as ever). Returns
/// how many it took; 0 when the queue is full or the line lost.
std::size_t serial_write_block(std::uint16_t port, const std::uint8_t* data, std::size_t size);
/// The next received byte, waiting (idling) for one.
std::uint8_t serial_receive(std::uint16_t port);
std::uint16_t serial_status(std::uint16_t port);
void serial_set_dtr(std::uint16_t port, bool raised);
void serial_purge_output(std::uint16_t port);
void serial_purge_input(std::uint16_t port);
void serial_set_flow_control(std::uint16_t port, std::uint8_t mask);
/// While set, the line's carrier may drop without the system ending the door
/// (on a tty: CLOCAL and SIGHUP ignored); cleared, the line's own setting
/// comes back. The door sets it around its own hang-up and re-dial.
void serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate);
/// What the port is, for the sysop's log: the ZEMBO_COM<n> setting (or the
/// default device) with any user name or password taken out
/// ("rfc2217://user:secret@host:2217" is "rfc2217://host:2217").
std::string serial_line_name(std::uint16_t port);
/// What the sysop should be told about the line the last serial_init of the
/// port took, one line of text, or empty: that it has no modem lines. (Why a
/// port was refused is serial_init's why.)
const char* serial_port_notice(std::uint16_t port);

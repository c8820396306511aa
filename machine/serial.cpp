// The serial driver's nine operations, dispatched to the machine's ports.

#include "machine/serial.h"

#include "machine/parts.h"

std::uint16_t serial_init(std::uint16_t port, SerialDriverInfo* info) { return machine_serial().init(port, info); }
void serial_deinit(std::uint16_t port) { machine_serial().deinit(port); }
void serial_transmit(std::uint16_t port, std::uint8_t ch) { machine_serial().transmit(port, ch); }
std::uint8_t serial_receive(std::uint16_t port) { return machine_serial().receive(port); }
std::uint16_t serial_status(std::uint16_t port) { return machine_serial().status(port); }
void serial_set_dtr(std::uint16_t port, bool raised) { machine_serial().set_dtr(port, raised); }
void serial_purge_output(std::uint16_t port) { machine_serial().purge_output(port); }
void serial_purge_input(std::uint16_t port) { machine_serial().purge_input(port); }
void serial_set_flow_control(std::uint16_t port, std::uint8_t mask) { machine_serial().set_flow_control(port, mask); }
void serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  machine_serial().tolerate_carrier_loss(port, tolerate);
}

std::string serial_line_name(std::uint16_t port) { return machine_serial().line_name(port); }
const char* serial_port_notice(std::uint16_t port) { return machine_serial().port_notice(port); }

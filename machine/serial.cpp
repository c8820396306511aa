// The serial driver's nine operations, dispatched to the machine's ports.

#include "machine/serial.h"

#include "machine/machine.h"
#include "machine/parts.h"

// Status and transmit are the per-character calls and change nothing the
// watchdog reads by themselves (a port that loses its line or reads it
// afresh notes that itself); every other call may change the line.
std::uint16_t serial_init(std::uint16_t port, SerialDriverInfo* info, IoStatus* why) {
  // The part fills in a refusal's reason only; a success or a refusal
  // without one leaves the status it is given.
  IoStatus unasked;
  if (!why) why = &unasked;
  *why = IoStatus{};
  std::uint16_t answer = machine_serial().init(port, info, why);
  machine_note_change();
  return answer;
}
void serial_deinit(std::uint16_t port) {
  machine_serial().deinit(port);
  machine_note_change();
}
void serial_transmit(std::uint16_t port, std::uint8_t ch) { machine_serial().transmit(port, ch); }
std::uint8_t serial_receive(std::uint16_t port) {
  std::uint8_t ch = machine_serial().receive(port);
  machine_note_change();
  return ch;
}
std::uint16_t serial_status(std::uint16_t port) { return machine_serial().status(port); }
std::size_t serial_write_block(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
  return machine_serial().write_block(port, data, size);
}
void serial_set_dtr(std::uint16_t port, bool raised) {
  machine_serial().set_dtr(port, raised);
  machine_note_change();
}
void serial_purge_output(std::uint16_t port) {
  machine_serial().purge_output(port);
  machine_note_change();
}
void serial_purge_input(std::uint16_t port) {
  machine_serial().purge_input(port);
  machine_note_change();
}
void serial_set_flow_control(std::uint16_t port, std::uint8_t mask) {
  machine_serial().set_flow_control(port, mask);
  machine_note_change();
}
void serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  machine_serial().tolerate_carrier_loss(port, tolerate);
  machine_note_change();
}

std::string serial_line_name(std::uint16_t port) { return machine_serial().line_name(port); }
const char* serial_port_notice(std::uint16_t port) { return machine_serial().port_notice(port); }

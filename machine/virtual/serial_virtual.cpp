// Placeholder until the virtual serial ports are built: no port is served.
#include "machine/serial.h"
#include "machine/virtual/virtual_parts.h"

std::uint16_t virtual_serial_init(std::uint16_t port, SerialDriverInfo* info) {
  (void)port;
  (void)info;
  return 0;
}
void virtual_serial_deinit(std::uint16_t port) {
  (void)port;
}
void virtual_serial_transmit(std::uint16_t port, std::uint8_t ch) {
  (void)port;
  (void)ch;
}
std::uint8_t virtual_serial_receive(std::uint16_t port) {
  (void)port;
  return 0;
}
std::uint16_t virtual_serial_status(std::uint16_t port) {
  (void)port;
  return 0;
}
void virtual_serial_set_dtr(std::uint16_t port, bool raised) {
  (void)port;
  (void)raised;
}
void virtual_serial_purge_output(std::uint16_t port) {
  (void)port;
}
void virtual_serial_purge_input(std::uint16_t port) {
  (void)port;
}
void virtual_serial_set_flow_control(std::uint16_t port, std::uint8_t mask) {
  (void)port;
  (void)mask;
}
void virtual_serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  (void)port;
  (void)tolerate;
}

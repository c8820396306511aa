#include "machine/serial.h"

#include "machine/linux/linux_parts.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_parts.h"

std::uint16_t serial_init(std::uint16_t port, SerialDriverInfo* info) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_serial_init(port, info);
    case MachineKind::Virtual: return virtual_serial_init(port, info);
  }
  return 0;
}

void serial_deinit(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_deinit(port); return;
    case MachineKind::Virtual: virtual_serial_deinit(port); return;
  }
}

void serial_transmit(std::uint16_t port, std::uint8_t ch) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_transmit(port, ch); return;
    case MachineKind::Virtual: virtual_serial_transmit(port, ch); return;
  }
}

std::uint8_t serial_receive(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_serial_receive(port);
    case MachineKind::Virtual: return virtual_serial_receive(port);
  }
  return 0;
}

std::uint16_t serial_status(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_serial_status(port);
    case MachineKind::Virtual: return virtual_serial_status(port);
  }
  return 0;
}

void serial_set_dtr(std::uint16_t port, bool raised) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_set_dtr(port, raised); return;
    case MachineKind::Virtual: virtual_serial_set_dtr(port, raised); return;
  }
}

void serial_purge_output(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_purge_output(port); return;
    case MachineKind::Virtual: virtual_serial_purge_output(port); return;
  }
}

void serial_purge_input(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_purge_input(port); return;
    case MachineKind::Virtual: virtual_serial_purge_input(port); return;
  }
}

void serial_set_flow_control(std::uint16_t port, std::uint8_t mask) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_set_flow_control(port, mask); return;
    case MachineKind::Virtual: virtual_serial_set_flow_control(port, mask); return;
  }
}

void serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  switch (machine_kind) {
    case MachineKind::Linux: linux_serial_tolerate_carrier_loss(port, tolerate); return;
    case MachineKind::Virtual: virtual_serial_tolerate_carrier_loss(port, tolerate); return;
  }
}

const char* serial_port_notice(std::uint16_t port) {
  switch (machine_kind) {
    case MachineKind::Linux: return linux_serial_port_notice(port);
    case MachineKind::Virtual: return "";  // in-process lines always have their modem lines
  }
  return "";
}

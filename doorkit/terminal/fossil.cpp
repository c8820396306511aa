// The serial-driver calls: each one a thin call of the machine's serial port.

#include "doorkit/terminal/fossil.h"

#include "doorkit/session.h"
#include "machine/serial.h"

// Passes the door's serial operations on to the machine's serial port, with port, data and results
// unchanged. That works only while both sides use the same bit values, which these assertions
// check at compile time. Initialisation alone does more: it records the driver's details in the
// shared door state.
static_assert(kFossilCarrier == kSerialCarrier && kFossilInputReady == kSerialInputReady &&
              kFossilRoom == kSerialRoom && kFossilOutputEmpty == kSerialOutputEmpty &&
              kFossilSignature == kSerialDriverSignature,
              "the driver's status bits are the machine's");
static_assert(kFossilFlowXonXoff == kFlowXonXoff && kFossilFlowCtsRts == kFlowCtsRts,
              "the driver's flow-control masks are the machine's");

void fossil_transmit(std::uint16_t port, std::uint8_t ch) { serial_transmit(port, ch); }

// The count may be less than data.size(), so callers advance by it and deal with the rest
// themselves.
std::size_t fossil_write_block(std::uint16_t port, std::string_view data) {
  return serial_write_block(port, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Callers that must not block test kFossilInputReady first, as purge_input does.
std::uint8_t fossil_receive(std::uint16_t port) { return serial_receive(port); }

std::uint16_t fossil_status(std::uint16_t port) { return serial_status(port); }

std::uint16_t fossil_init(std::uint16_t port, std::uint16_t* break_flag, IoStatus* why) {
  // A DOS driver could set the break flag from its interrupt handler; no
  // machine port does, and nothing reads it.
  (void)break_flag;
  SerialDriverInfo info;
  std::uint16_t answer = serial_init(port, &info, why);
  // The details are copied only on the signature; after any other answer the door keeps its
  // earlier values.
  if (answer == kFossilSignature) {
    door.fossil_max_function = info.max_function;
    door.fossil_revision = info.revision;
  }
  return answer;
}

void fossil_deinit(std::uint16_t port) { serial_deinit(port); }

// hang_up lowers and raises this in turn, with pauses growing from 100 ms to at most 400 ms.
void fossil_set_dtr(std::uint16_t port, bool raised) { serial_set_dtr(port, raised); }

void fossil_purge_output(std::uint16_t port) { serial_purge_output(port); }

void fossil_purge_input(std::uint16_t port) { serial_purge_input(port); }

void fossil_set_flow_control(std::uint16_t port, std::uint8_t mask) { serial_set_flow_control(port, mask); }

void fossil_tolerate_carrier_loss(std::uint16_t port, bool tolerate) { serial_tolerate_carrier_loss(port, tolerate); }

const char* fossil_port_notice(std::uint16_t port) { return serial_port_notice(port); }

std::string fossil_line_name(std::uint16_t port) { return serial_line_name(port); }

// The test machine's serial ports: one in-process line per port, whose far
// end a test (or the simulated modem) drives. The door's side is the nine
// driver operations of machine/serial.h; the far end takes what the door
// sent, pushes what the door receives, sets the carrier and reads DTR.
// Output drains at a settable rate on the virtual clock, so waiting for it
// takes virtual time; the line is a VirtualDevice on that clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "machine/io_error.h"

/// Ports COM1 to COM8 exist; a larger port number finds no driver.
constexpr std::uint16_t kVirtualPorts = 8;

struct DtrChange {
  std::uint64_t at_ms;
  bool raised;
};

struct ScheduledByte {
  std::uint64_t at_ms;  ///< due at the door from this time on
  std::uint8_t byte;
};

struct CarrierChange {
  std::uint64_t at_ms;
  bool up;
};

/// One line. Tests read the record directly and may set the fields marked
/// "settable" before the door uses the port.
struct VirtualLine {
  // The driver's answers to init (settable).
  bool driver_present = true;          ///< false: init answers "no driver"
  IoStatus refusal;                    ///< and why, when not a success
  std::uint8_t max_function = 0x1B;    ///< highest function the driver reports
  std::uint8_t revision = 5;
  // Output (settable): bytes per second is bps / 10; 0 drains at once.
  std::uint32_t bps = 0;
  std::size_t output_capacity = 256;   ///< room is reported while fewer bytes wait
  bool hold = false;                   ///< output does not drain (a stalled line)
  /// Bytes that land while the driver purges its input, after it has
  /// emptied the queue, as a UART's next bytes do (settable; taken by the
  /// next purge).
  std::string arrives_in_purge;

  // What happened (read by tests).
  std::string transcript;              ///< every byte the door handed to transmit
  std::deque<std::uint8_t> output;     ///< waiting in the driver, not yet sent
  std::string delivered;               ///< sent on the wire, not yet taken by the far end
  std::deque<ScheduledByte> input;     ///< bytes toward the door, in arrival order
  std::vector<CarrierChange> carrier_schedule;  ///< far-end carrier changes still to come
  bool carrier = false;                ///< set by the far end
  bool dtr = true;                     ///< as the door set it last
  std::vector<DtrChange> dtr_history;  ///< every DTR call, with its virtual time
  int inits = 0, deinits = 0;
  bool taken = false;                  ///< between a successful init and deinit
  int flow_control_mask = -1;          ///< last mask chosen; -1 when none
  int output_purges = 0, input_purges = 0;
  bool carrier_loss_tolerated = false;
  std::uint64_t drain_started = 0;     ///< when the byte at the head began to go out
};

/// Resets every line (no carrier, DTR up, empty queues, default answers) and
/// registers the lines on the virtual clock. Called by machine_use_virtual.
void vline_reset();

/// The line of a port (0 = COM1); port must be below kVirtualPorts.
VirtualLine& vline(std::uint16_t port = 0);

/// Driver calls of any kind made on any port since the reset.
std::uint64_t vline_driver_calls();

// The far end.

/// Takes the bytes that have left the door's output queue since the last take.
std::string vline_take_sent(std::uint16_t port = 0);
/// Bytes toward the door, arriving now or at a later virtual time.
void vline_push(std::uint16_t port, std::string_view bytes);
void vline_push_at(std::uint16_t port, std::uint64_t at_ms, std::string_view bytes);
/// The carrier as the far end presents it, now or at a later virtual time.
void vline_set_carrier(std::uint16_t port, bool up);
void vline_set_carrier_at(std::uint16_t port, std::uint64_t at_ms, bool up);
/// DTR as the door set it.
bool vline_dtr(std::uint16_t port = 0);

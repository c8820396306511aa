// The virtual serial ports: in-process lines driven from their far end.
#include <algorithm>
#include <array>

#include "machine/machine.h"
#include "machine/serial.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"
#include "machine/virtual/virtual_parts.h"

namespace {

// Simulates serial ports in memory. The door's calls arrive through the SerialPart table and
// driver_call, which counts them; the far end's vline_ functions reach the same lines uncounted.
// The clock asks next_line_event when something next happens and calls advance_lines, which
// applies carrier changes and moves bytes from output to delivered. Input is not moved by time:
// each byte waits with its due time, which is compared with the clock. vline_reset registers the
// lines as a device, so it has to follow vclock_reset, which drops all devices.
struct VirtualLines {
  std::array<VirtualLine, kVirtualPorts> lines;
  VirtualLine nowhere;  // stands in for a port number without a line
  std::uint64_t calls = 0;
};

VirtualLines vlines;

// A port out of range gets the spare line, wiped on each call, so nothing stored there lasts and
// init finds no driver.
VirtualLine& line_of(std::uint16_t port) {
  if (port < kVirtualPorts) return vlines.lines[port];
  vlines.nowhere = VirtualLine{};
  vlines.nowhere.driver_present = false;
  return vlines.nowhere;
}

// Driver calls go through here, so a test can tell that none was made.
VirtualLine& driver_call(std::uint16_t port) {
  ++vlines.calls;
  return line_of(port);
}

// A byte takes ten bit times (start, eight data, stop), rounded up to a
// whole millisecond.
std::uint64_t byte_ms(const VirtualLine& l) { return std::max<std::uint64_t>(1, (10000 + l.bps - 1) / l.bps); }

// The bps test also keeps byte_ms from dividing by zero; such a line empties without any timed
// event.
bool draining(const VirtualLine& l) { return !l.hold && l.bps != 0 && !l.output.empty(); }

bool input_due(const VirtualLine& l) { return !l.input.empty() && l.input.front().at_ms <= vclock_now(); }

std::uint64_t next_line_event(void*) {
  std::uint64_t now = vclock_now();
  std::uint64_t next = kNever;
  for (const VirtualLine& l : vlines.lines) {
    // At 2400 bps a byte takes 5 ms (4.17 rounded up), so one begun at 100 is due at 105. The
    // floor of now + 1 keeps the event in the future, as the clock demands, even if the rate was
    // changed midway.
    if (draining(l)) next = std::min(next, std::max(now + 1, l.drain_started + byte_ms(l)));
    // Input is in time order, so the first byte later than now is the earliest one; those before
    // it are already waiting and raise no event.
    for (const ScheduledByte& b : l.input)
      if (b.at_ms > now) {
        next = std::min(next, b.at_ms);
        break;
      }
    if (!l.carrier_schedule.empty()) next = std::min(next, l.carrier_schedule.front().at_ms);
  }
  return next;
}

void advance_line(VirtualLine& l, std::uint64_t now) {
  while (!l.carrier_schedule.empty() && l.carrier_schedule.front().at_ms <= now) {
    l.carrier = l.carrier_schedule.front().up;
    l.carrier_schedule.erase(l.carrier_schedule.begin());
  }
  // While nothing can drain, the start time follows the clock. Otherwise a released line would
  // send a burst for the time it stood still.
  if (l.hold || l.output.empty()) {
    l.drain_started = now;
    return;
  }
  if (l.bps == 0) {
    l.delivered.append(l.output.begin(), l.output.end());
    l.output.clear();
    return;
  }
  // The start moves on by whole byte times, not to now, so a long jump loses nothing. With 5 ms
  // bytes, a start of 100 and now at 112, two bytes leave and the third, begun at 110, is due at
  // 115.
  while (!l.output.empty() && l.drain_started + byte_ms(l) <= now) {
    l.delivered.push_back(static_cast<char>(l.output.front()));
    l.output.pop_front();
    l.drain_started += byte_ms(l);
  }
  if (l.output.empty()) l.drain_started = now;
}

void advance_lines(void*, std::uint64_t now) {
  for (VirtualLine& l : vlines.lines) advance_line(l, now);
}

}  // namespace

void vline_reset() {
  machine_note_change();  // the far end acted
  vlines = VirtualLines{};
  vclock_add_device(VirtualDevice{&vlines, next_line_event, advance_lines});
}

VirtualLine& vline(std::uint16_t port) { return line_of(port); }

std::uint64_t vline_driver_calls() { return vlines.calls; }

// The swap leaves delivered empty, so each byte is handed over once. Bytes still in the output
// queue are not included.
std::string vline_take_sent(std::uint16_t port) {
  std::string sent;
  sent.swap(line_of(port).delivered);
  return sent;
}

void vline_push(std::uint16_t port, std::string_view bytes) { vline_push_at(port, vclock_now(), bytes); }

// All bytes of one push share a due time, never earlier than the last byte queued: a push for 50
// after one for 80 arrives at 80.
void vline_push_at(std::uint16_t port, std::uint64_t at_ms, std::string_view bytes) {
  machine_note_change();  // the far end acted
  VirtualLine& l = line_of(port);
  // Bytes arrive in the order pushed.
  if (!l.input.empty()) at_ms = std::max(at_ms, l.input.back().at_ms);
  for (char c : bytes) l.input.push_back(ScheduledByte{at_ms, static_cast<std::uint8_t>(c)});
}

void vline_set_carrier(std::uint16_t port, bool up) {
  machine_note_change();  // the far end acted
  VirtualLine& l = line_of(port);
  l.carrier = up;
  // Setting the carrier now also cancels the changes scheduled for later.
  l.carrier_schedule.clear();
}

void vline_set_carrier_at(std::uint16_t port, std::uint64_t at_ms, bool up) {
  machine_note_change();  // the far end acted
  if (at_ms <= vclock_now()) {
    vline_set_carrier(port, up);
    return;
  }
  std::vector<CarrierChange>& s = line_of(port).carrier_schedule;
  // Inserting after equal times keeps the order of the calls, so of two changes for the same
  // moment the later call wins.
  s.insert(std::upper_bound(s.begin(), s.end(), at_ms,
                            [](std::uint64_t at, const CarrierChange& c) { return at < c.at_ms; }),
           CarrierChange{at_ms, up});
}

bool vline_dtr(std::uint16_t port) { return line_of(port).dtr; }

namespace {

std::uint16_t virtual_serial_init(std::uint16_t port, SerialDriverInfo* info, IoStatus* why) {
  VirtualLine& l = driver_call(port);
  ++l.inits;
  if (!l.driver_present) {
    // The caller's status is left alone unless the line has a failure to report; the return of 0
    // alone says no driver.
    if (!l.refusal.ok()) *why = l.refusal;
    return 0;
  }
  l.taken = true;
  if (info) *info = SerialDriverInfo{l.max_function, l.revision};
  return kSerialDriverSignature;
}

void virtual_serial_deinit(std::uint16_t port) {
  VirtualLine& l = driver_call(port);
  ++l.deinits;
  l.taken = false;
}

void queue_byte(VirtualLine& l, std::uint8_t ch) {
  l.transcript.push_back(static_cast<char>(ch));
  // A byte entering an empty queue starts its time now, not at the last clock step.
  if (l.output.empty()) l.drain_started = vclock_now();
  l.output.push_back(ch);
  // At rate 0 the byte is delivered within the call, without waiting for the clock to move.
  if (!l.hold && l.bps == 0) advance_line(l, vclock_now());
}

void virtual_serial_transmit(std::uint16_t port, std::uint8_t ch) {
  VirtualLine& l = driver_call(port);
  while (l.output.size() >= l.output_capacity) virtual_clock().idle();
  queue_byte(l, ch);
}

// Never waits, and may take only part of the data: with 250 of 256 places filled on a held line, a
// block of 10 returns 6. The whole block counts as one driver call.
std::size_t virtual_serial_write_block(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
  VirtualLine& l = driver_call(port);
  std::size_t n = 0;
  // What transmit does per byte, as long as it would not wait.
  for (; n < size && l.output.size() < l.output_capacity; ++n) queue_byte(l, data[n]);
  return n;
}

std::uint8_t virtual_serial_receive(std::uint16_t port) {
  VirtualLine& l = driver_call(port);
  while (!input_due(l)) virtual_clock().idle();
  std::uint8_t ch = l.input.front().byte;
  l.input.pop_front();
  return ch;
}

std::uint16_t virtual_serial_status(std::uint16_t port) {
  const VirtualLine& l = driver_call(port);
  std::uint16_t status = 0;
  if (l.carrier) status |= kSerialCarrier;
  // Set exactly when receive would return without idling, just as the room bit below says it for
  // transmit.
  if (input_due(l)) status |= kSerialInputReady;
  if (l.output.size() < l.output_capacity) status |= kSerialRoom;
  if (l.output.empty()) status |= kSerialOutputEmpty;
  return status;
}

void virtual_serial_set_dtr(std::uint16_t port, bool raised) {
  VirtualLine& l = driver_call(port);
  l.dtr = raised;
  l.dtr_history.push_back(DtrChange{vclock_now(), raised});
}

void virtual_serial_purge_output(std::uint16_t port) {
  VirtualLine& l = driver_call(port);
  ++l.output_purges;
  // Drops only unsent bytes; the transcript still shows them.
  l.output.clear();
}

void virtual_serial_purge_input(std::uint16_t port) {
  VirtualLine& l = driver_call(port);
  ++l.input_purges;
  // Only what has arrived; bytes still on their way come later.
  while (input_due(l)) l.input.pop_front();
  // What lands during the purge is there once it is done, ahead of later bytes.
  for (auto c = l.arrives_in_purge.rbegin(); c != l.arrives_in_purge.rend(); ++c)
    l.input.push_front(ScheduledByte{vclock_now(), static_cast<std::uint8_t>(*c)});
  // Emptied so that the next purge does not deliver the same bytes again.
  l.arrives_in_purge.clear();
}

void virtual_serial_set_flow_control(std::uint16_t port, std::uint8_t mask) {
  driver_call(port).flow_control_mask = mask;
}

void virtual_serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  driver_call(port).carrier_loss_tolerated = tolerate;
}

std::string virtual_serial_line_name(std::uint16_t port) { return "virtual:COM" + std::to_string(port + 1); }

// In-process lines always have their modem lines.
const char* virtual_serial_port_notice(std::uint16_t) { return ""; }

}  // namespace

const SerialPart& virtual_serial() {
  static const SerialPart part{virtual_serial_init,         virtual_serial_deinit,
                               virtual_serial_transmit,     virtual_serial_receive,
                               virtual_serial_status,       virtual_serial_set_dtr,
                               virtual_serial_purge_output, virtual_serial_purge_input,
                               virtual_serial_set_flow_control, virtual_serial_tolerate_carrier_loss,
                               virtual_serial_line_name,     virtual_serial_port_notice,
                               virtual_serial_write_block};
  return part;
}

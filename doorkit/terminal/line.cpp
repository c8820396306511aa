// Modem line control: the carrier test, draining and purging, hanging up, and
// modem commands.

#include "doorkit/terminal/line.h"

#include "doorkit/session.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/output.h"
#include "machine/clock.h"

namespace {

bool status_has(std::uint16_t bit) { return (fossil_status(door.com_port) & bit) != 0; }

}  // namespace

bool carrier_present() {
  if (door.baud_rate == 0) return false;
  return status_has(kFossilCarrier);
}

void wait_output_drained() {
  if (!carrier_present()) return;
  for (;;) {
    if (!carrier_present()) fossil_purge_output(door.com_port);
    if (status_has(kFossilOutputEmpty)) return;
    clock_idle();
  }
}

void purge_input() {
  if (!carrier_present()) return;
  fossil_purge_input(door.com_port);
  // The purge takes what has arrived; this takes what arrives meanwhile.
  while (status_has(kFossilInputReady)) fossil_receive(door.com_port);
}

bool hang_up() {
  if (!carrier_present()) return true;
  for (std::uint32_t i = 1;; ++i) {
    fossil_set_dtr(door.com_port, false);
    clock_delay_ms(i * 100);
    fossil_set_dtr(door.com_port, true);
    clock_delay_ms(i * 100);
    if (!carrier_present() || i > 3) break;
  }
  if (!carrier_present()) return true;
  // A modem that ignores DTR: the escape, then the hang-up command.
  clock_delay_ms(1500);
  door_put_text("+++");
  clock_delay_ms(1500);
  door_put_line("ATH");
  clock_delay_ms(1500);
  return !carrier_present();
}

void send_modem_command(std::string_view command) {
  if (door.baud_rate == 0) return;
  for (char c : command) fossil_transmit(door.com_port, static_cast<std::uint8_t>(c));
  fossil_transmit(door.com_port, 13);
}

// The carrier watchdog, and what it last found all well with.

#include "doorkit/watchdog.h"

#include <cstdint>

#include "doorkit/door.h"
#include "doorkit/exit_codes.h"
#include "doorkit/local_notice.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/sysop.h"
#include "doorkit/terminal/fossil.h"
#include "machine/machine.h"

namespace {

// What the watchdog last found all well with: the machine's change count
// when it began, and the session fields its steps read. While neither has
// moved, the minute, the local keys and the carrier read as they did, so its
// steps would find what they found then and do nothing.
struct Watched {
  bool valid = false;
  bool carrier = false;  ///< the steps found the carrier there (not merely no check to make)
  std::uint32_t changes = 0;
  std::uint16_t last_minute = 0;
  std::uint16_t baud_rate = 0;
  std::uint16_t com_port = 0;
  bool suspended = false;
};

Watched watched;

bool nothing_changed(std::uint32_t changes) {
  return watched.valid && watched.changes == changes && watched.last_minute == door.last_minute &&
         watched.baud_rate == door.baud_rate && watched.com_port == door.com_port &&
         watched.suspended == door.carrier_check_suspended;
}

// Remembers that the steps found all well with the count changes and the
// session as it stands; carrier says whether they found the carrier there.
void remember_all_well(std::uint32_t changes, bool carrier) {
  watched = Watched{true, carrier, changes, door.last_minute, door.baud_rate, door.com_port,
                    door.carrier_check_suspended};
}

}  // namespace

bool watch_carrier_unchanged() { return watched.carrier && nothing_changed(machine_changes()); }

bool watch_carrier() {
  // The count is taken first: anything the steps below change themselves
  // (a key taken, a line read) moves it, and the next call looks again.
  std::uint32_t changes = machine_changes();
  if (nothing_changed(changes)) return true;
  watched.valid = false;
  time_tick();
  poll_local_keyboard();
  // Nothing to check while the check is suspended or the session is local;
  // otherwise the carrier must be there.
  bool checked = !door.carrier_check_suspended && door.baud_rate != 0;
  if (!checked || (fossil_status(door.com_port) & kFossilCarrier)) {
    remember_all_well(changes, checked);
    return true;
  }
  local_put_line("CARRIER LOST. Program Exiting.");
  door.exit_code = kExitCarrierLost;
  door_close();
}

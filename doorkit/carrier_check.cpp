// Suspending the carrier watchdog while the door hangs the line up on purpose.

#include "doorkit/carrier_check.h"

#include "doorkit/session.h"
#include "doorkit/terminal/fossil.h"

void door_suspend_carrier_check(bool suspended) {
  door.carrier_check_suspended = suspended;
  if (door.baud_rate != 0) fossil_tolerate_carrier_loss(door.com_port, suspended);
}

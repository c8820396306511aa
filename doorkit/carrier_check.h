// Suspending the carrier check around a deliberate hang-up and re-dial.
#pragma once

/// Sets door.carrier_check_suspended and tells the line: while suspended, a
/// dropped carrier neither ends the door nor, on a tty, sends it SIGHUP.
void door_suspend_carrier_check(bool suspended);

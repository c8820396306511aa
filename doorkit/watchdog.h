// The carrier watchdog every character to or from the caller passes: the
// minute tick, the sysop's keys and the carrier test, skipped while nothing
// they read has changed.
#pragma once

/// Minute tick, sysop keys, then the carrier test; true while the door may
/// go on (a lost carrier ends the door with 1001).
bool watch_carrier();
/// True when watch_carrier would return at once, finding what it found last
/// time, and it found the carrier there: nothing it reads has changed since
/// (machine/machine.h's change count, and the session fields its steps
/// read), so the carrier is still there. Changes nothing.
bool watch_carrier_unchanged();

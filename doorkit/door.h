// The door's life: start-up (banner, drop file, status prefix, the serial
// port), the carrier watchdog that rides on every character, and the one way
// out of a running door.
#pragma once

#include <string_view>

#include "doorkit/exit_codes.h"

/// Opens the door; returns only when it is ready, else ends the process.
void door_open();
/// Clears the local window and writes the kit banner.
void show_kit_banner();
/// Drains, releases the port, clears the local screen and ends the process
/// with door.exit_code.
[[noreturn]] void door_close();
/// Minute tick, sysop keys, then the carrier test; true while the door may
/// go on (a lost carrier ends the door with 1001).
bool watch_carrier();
/// True when watch_carrier would return at once, finding what it found last
/// time, and it found the carrier there: nothing it reads has changed since
/// (machine/machine.h's change count, and the session fields its steps
/// read), so the carrier is still there. Changes nothing.
bool watch_carrier_unchanged();
/// A start-up failure, before the door is open: the line (and a second one,
/// when given) on the local screen, a pause of 3000 ms to read it, and the
/// end of the process with code.
[[noreturn]] void fail_startup(DoorExitCode code, std::string_view line, std::string_view second_line = {});
/// Writes text and a line end on the local screen only (operator messages);
/// a failing write ends the program as checked output does.
void local_put_line(std::string_view text);

// The door's life: start-up (banner, drop file, status prefix, the serial
// port), the carrier watchdog that rides on every character, and the one way
// out of a running door.
#pragma once

#include <string_view>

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
/// Writes text and a line end on the local screen only (operator messages);
/// a failing write ends the program as checked output does.
void local_put_line(std::string_view text);

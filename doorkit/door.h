// The door's life: start-up (banner, drop file, status prefix, the serial
// port) and the one way out of a running door. The carrier watchdog that
// rides on every character is doorkit/watchdog.h; the operator's lines and
// the start-up failure, doorkit/local_notice.h.
#pragma once

/// Opens the door; returns only when it is ready, else ends the process.
void door_open();
/// Clears the local window and writes the kit banner.
void show_kit_banner();
/// Drains, releases the port, clears the local screen and ends the process
/// with door.exit_code.
[[noreturn]] void door_close();

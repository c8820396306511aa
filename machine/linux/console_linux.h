// The Linux local console: how the console model reaches the sysop.
//  - Off: standard output is the serial line itself; nothing local goes there.
//  - Transcript: standard output is not a terminal; each character the door
//    writes locally goes out as UTF-8 of its CP437 glyph (LF, CR and BS as
//    they are), with no status line, so logs and pipes stay readable.
//  - Terminal: standard output is a terminal; the 80 x 25 model is drawn on it.
#pragma once

#include <cstdint>

#include "machine/console.h"

enum class LinuxConsoleMode : std::uint8_t { Off, Transcript, Terminal };

/// Chooses the mode from what standard output is.
void linux_console_start();
/// The console's viewer on the door's own standard output.
const ConsoleViewer* linux_console_viewer();
/// Forces a mode (the door's own standard output being the serial line is
/// found out only when the port is opened).
void linux_console_set_mode(LinuxConsoleMode mode);

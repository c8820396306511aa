// The Linux local console: how the console model reaches the sysop.
//  - Off: standard output is the serial line itself; nothing local goes there.
//  - Transcript: standard output is not a terminal, or a terminal whose
//    terminfo entry cannot place the cursor (dumb, or TERM unknown); each
//    character the door writes locally goes out as its CP437 glyph (LF, CR
//    and BS as they are), with no status line, so logs and pipes stay
//    readable: in UTF-8 to a file or pipe, in the terminal's charset to a
//    terminal.
//  - Terminal: the 80 x 25 model is drawn on the terminal through its
//    terminfo entry, in the locale's charset (or CP437's own bytes when
//    ZEMBO_CHARSET=cp437), at whatever size the terminal has; a change of
//    size redraws it whole at once.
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
/// Descriptor that becomes readable when the terminal's size changes, for
/// idle to wait on (a flush afterwards redraws); -1 when there is none.
int linux_console_wake_fd();

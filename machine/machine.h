// The machine the door runs on: the Linux one, or the virtual one of the
// tests (machine/virtual/virtual_machine.h, a library of its own that only
// tests, fuzz targets and benchmarks link). Each part (console, keyboard,
// clock, files, serial ports) has a form on each machine behind the free
// routines of machine/*.h, dispatched through the tables of machine/parts.h;
// the kit calls those routines and never the operating system. The choice is
// made once, before the door's first step; a part used before it ends the
// process with a message saying so.
#pragma once

#include <cstdint>

/// Chooses the real machine: local console on standard output, local keyboard
/// on standard input, the wall clock, the file system, serial ports by
/// ZEMBO_COM<n>. Sets up signal handling so every way out restores the terminal.
void machine_use_linux();

/// Ends the process with the low 8 bits of status, after restoring the
/// terminal and releasing the line. On the virtual machine it throws
/// ProcessExit (machine/virtual/virtual_machine.h) instead, which the test
/// catches.
[[noreturn]] void machine_exit(int status);

/// The checked-I/O failure path: writes "Runtime error N at PLACE." on the
/// local console and ends the process with status N.
[[noreturn]] void fail_checked_io(int error, const char* place);

/// The size in bytes of the largest free block of dynamic memory, as the
/// machine can truly measure it: the status line's memory figure.
std::uint32_t machine_largest_free_block();

/// Work to do on every way out of the process (restore a terminal, release a
/// port). Registered by the Linux parts; run once by machine_exit, on fatal
/// signals and at normal exit. At most a handful are ever registered.
using ShutdownStep = void (*)();
void machine_on_shutdown(ShutdownStep step);
void machine_run_shutdown();

/// The machine's change count: it moves whenever something the door's
/// watchdog reads may have changed: the clock (a wait, or a gathering point
/// after the line's refresh interval), a key taken or a line event seen, a
/// line's carrier or state read afresh, any driver call that changes the
/// line, a part installed or reset. While it stands still, the minute, the
/// local keys and every line's carrier read as they did. It never goes back
/// and is never reset, so a value remembered across a machine's reset does
/// not match again.
extern std::uint32_t machine_change_count;
inline std::uint32_t machine_changes() { return machine_change_count; }
inline void machine_note_change() { ++machine_change_count; }

/// The command line, as the process received it (argument 0 is the program).
/// Set once by the program's entry; tests set their own.
void machine_set_args(int argc, const char* const* argv);
int machine_arg_count();          ///< arguments after the program name
const char* machine_arg(int i);   ///< 1-based; "" when absent

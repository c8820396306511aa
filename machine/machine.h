// The machine the door runs on: the Linux one, or the virtual one of the
// tests (machine/virtual/virtual_machine.h, a library of its own that only
// tests, fuzz targets and benchmarks link). Each part (console, keyboard,
// clock, files, serial ports) has a form on each machine behind the free
// routines of machine/*.h, dispatched through the tables of machine/parts.h;
// the kit calls those routines and never the operating system. The choice is
// made once, before the door's first step; a part used before it ends the
// process with a message saying so.
//
// Threads and signals: the carrier watcher's thread calls nothing of the
// machine's headers. The shutdown steps and machine_step_pending are safe in
// a signal handler; every other routine here is for the door's one thread.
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
/// port). Registered by the Linux parts, and by the door for what an end
/// inside a step undoes; run once by machine_exit, on fatal signals and at
/// normal exit, the last registered first. At most a handful are ever
/// registered, each once; a step may run in a signal handler, so it only
/// reads and sets plain memory or makes async-signal-safe calls.
using ShutdownStep = void (*)();
void machine_on_shutdown(ShutdownStep step);
void machine_run_shutdown();

/// A step of the door's that a request to stop must not split: a verified
/// caller's validation line and his drop file's write-back, both or neither.
/// machine_step_begin first serves a request to stop that came before it
/// (the door ends there, nothing of the step begun). From then on until
/// machine_step_end a request to stop, asked once or more (SIGTERM, SIGINT,
/// SIGQUIT, or a SIGHUP with the line still there), waits, and the door's
/// next wait after the step serves it. Only the bound on ending (5 s from
/// the first such request) ends the door inside a step that stalls, and then
/// the step is undone: what files_hold_appended holds is cut away again, and
/// a write-back's temporary file removed, so the drop file is as it was.
/// The step is done, and nothing of it is undone any more, once a
/// write-back's temporary file is renamed into place (no end of the process
/// can come between the two) or at machine_step_end. The virtual machine has
/// no requests to stop; an end inside a step undoes it there too.
void machine_step_begin();
void machine_step_end();
/// True between machine_step_begin and the step being done: an end of the
/// process now undoes it. Safe in a signal handler.
bool machine_step_pending();

/// The machine's change count: it moves whenever something the door's
/// watchdog reads may have changed: the clock (a wait, or a gathering point
/// after the line's refresh interval), a key taken or a line event seen, a
/// line's carrier or state read afresh, any driver call that changes the
/// line, a part installed or reset. While it stands still, the minute, the
/// local keys and every line's carrier read as they did. It never goes back
/// and is never reset, so a value remembered across a machine's reset does
/// not match again. Only the machine's own routines move it
/// (machine_note_change, machine/parts.h); everyone else reads it here.
std::uint32_t machine_changes();

/// The command line, as the process received it (argument 0 is the program).
/// Set once by the program's entry; tests set their own.
void machine_set_args(int argc, const char* const* argv);
int machine_arg_count();          ///< arguments after the program name
const char* machine_arg(int i);   ///< 1-based; "" when absent

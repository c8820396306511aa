// The Linux machine's parts, as machine_use_linux installs them
// (machine/parts.h), and what they tell each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/keyboard.h"
#include "machine/log.h"
#include "machine/parts.h"

/// The Linux machine's parts, for a test that installs some of them over
/// the virtual machine (the real serial ports on the real clock, say).
MachineParts linux_machine_parts();

/// The parts' tables, each from the file of its part (the files are the
/// host's, machine/host_files.h; the console is console_linux.h's viewer,
/// and the consoles elsewhere console_socket.h's).
const ClockPart& linux_clock();
const KeyboardPart& linux_keyboard();
const SerialPart& linux_serial();
const LogPart& linux_log();
const ConsoleSharePart& linux_console_share();

/// Sets up the local keyboard (raw mode when standard input is a terminal
/// that is not the serial line); restored on every way out.
void linux_keyboard_start();
/// Descriptor idle should watch for local keys, or -1.
int linux_keyboard_fd();
/// How long idle may wait before a started key sequence is due to be cut
/// off (a lone ESC told from a sequence); -1 when none is open.
int linux_keyboard_wait_limit_ms();
/// Adds keys to the one keyboard queue (a console attached through the
/// node's socket typed them); a full queue drops them, as typed ones are.
void linux_keyboard_queue_keys(const KeyPeek* keys, int n);
/// Makes the next peek read the terminal (idle saw it wake).
void linux_keyboard_look_now();
/// True when keys were queued or taken since the last call and some wait:
/// idle then returns at once instead of sleeping, so the door acts on keys
/// that came in one read with the one it just took. Once per change, so a
/// key the door leaves waiting does not keep idle from sleeping.
bool linux_keyboard_take_fresh();
/// Gives the terminal back and reports no keys from now on (standard input
/// turned out to be the serial line).
void linux_keyboard_stop();

/// The ports the door may have open at once, and the most descriptors
/// idle waits on for them (each one's own and its carrier watch's).
constexpr int kLinuxSerialMaxPorts = 4;
constexpr int kLinuxSerialIdleFds = 2 * kLinuxSerialMaxPorts;

/// For idle: hands gathered output to every line and fills fds (at most max)
/// with the descriptors to wait on; returns how many.
int linux_serial_prepare_idle(struct pollfd* fds, int max);
/// After idle's wait on the count descriptors prepare_idle gave: every
/// line's state is read afresh at the next status, and a line whose
/// descriptor reported a hang-up or an error is lost.
void linux_serial_idle_done(const struct pollfd* fds, int count);
/// True when some line must be looked at again soon because its state can
/// change without waking a descriptor: a tty's carrier (read by TIOCMGET),
/// or output still draining below the door.
bool linux_serial_needs_polling();
/// Bytes of memory a line holds beyond its port's fixed record (a networked
/// port's queues to and from its server): all that what comes from the far
/// end can make grow. 0 for a port not open.
std::size_t linux_serial_held_bytes(std::uint16_t port);
/// Hands gathered output to every line (before a delay).
void linux_serial_flush_all();
/// True when one of the ZEMBO_COM<n> settings names the line fd is on
/// (standard input or output being the serial line itself).
bool linux_serial_names_device(int fd);

/// A line setting as the log and the console may show it: a network form
/// (or anything else that is not a device's path) without a user name, a
/// password, a query or a fragment.
std::string serial_setting_without_credentials(std::string_view setting);

/// SIGHUP ignored (carrier loss tolerated) or handled as usual; one ignored
/// when the door was started stays ignored.
void linux_ignore_hangup(bool ignore);
/// Where the door waits, and before a write-back's file is put in place: a
/// request to stop (SIGTERM, SIGINT, SIGQUIT) that came meanwhile ends the
/// door here, outside its handler, dying of that signal.
void linux_serve_stop();
/// Where the door waits: linux_serve_stop, then a SIGHUP that came meanwhile
/// is a lost carrier when the line is gone (the watchdog then ends the door
/// with 233); with the line still there it ends the door as SIGTERM does.
void linux_serve_hangup();
/// Reads every tty line afresh; true when one of them turns out to be gone
/// (hung up, its far end closed).
bool linux_serial_line_gone();

std::uint32_t linux_largest_free_block();

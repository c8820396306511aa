// The door's console offered on the node's Unix socket, for zembo-console
// (the messages and the directory: machine/linux/console_protocol.h).
//
// Each attached console is one more viewer of the one console model, with
// its own record of what it was last sent, fed at the console's flushes;
// its keys go through a key decoder of its own into the one keyboard queue.
// With no console attached the listening socket is one more descriptor in
// idle's poll and nothing else: no viewer, no wake-up.
//
// A console never holds the door up: what it is sent waits in a buffer of
// its own, bounded; one that falls that far behind is sent nothing until it
// has read what is on its way, then the whole screen, and one that reads
// nothing for a minute meanwhile is closed. What a console sends is read a
// bounded amount at a time, so a flood only costs the door that much per
// wait. Only the door's own user, root, and members of ZEMBO_CONSOLE_GROUP
// (when set) may connect; anyone else is refused and the refusal logged.
#pragma once

#include <cstdint>
#include <string>

#include "machine/console.h"

struct pollfd;

/// Opens the node's socket (see console_offer); a directory or socket that
/// cannot be used is a warning in the log, and the door goes on without it.
void linux_console_socket_offer(int node, ConsoleDescriber describe);
/// The socket's path, "" when none is offered.
std::string linux_console_socket_path();

/// For idle: fills fds (at most max) with the listening socket and every
/// console (for its keys, and for room when output waits); returns how many.
int linux_console_socket_prepare_idle(pollfd* fds, int max);
/// After idle's wait on what prepare_idle gave: accepts, reads keys, sends.
void linux_console_socket_idle_done(const pollfd* fds, int count);
/// Reads whatever keys the consoles have sent, without waiting (the
/// keyboard's peek between waits), and cuts off sequences left open too long.
void linux_console_socket_take_keys();
/// How long idle may wait before some console's started key sequence is due
/// to be cut off; -1 when none is open.
int linux_console_socket_wait_limit_ms();
/// How many consoles are attached.
int linux_console_socket_attached();

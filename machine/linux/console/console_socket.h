// The door's console offered on the node's Unix socket, for zembo-console
// (the messages and the directory: machine/linux/console/console_protocol.h).
//
// Each attached console is one more viewer of the one console model, with
// its own record of what it was last sent, fed at the console's flushes;
// its keys go through a key decoder of its own into the one keyboard queue.
// With no console attached the listening socket is one more descriptor in
// idle's poll and nothing else: no viewer, no wake-up.
//
// A console never holds the door up: what it is sent waits in a buffer of
// its own, bounded; one that falls that far behind is sent nothing until it
// has read what is on its way, then the whole screen. One that leaves what
// it was sent unread for a minute, behind or not, is closed, so consoles
// that never read cannot keep the slots. What a console sends is read a
// bounded amount at a time, so a flood only costs the door that much per
// wait; connections are taken a few a second at most after the first
// handful, and a descriptor is held in reserve so that running out of them
// turns a connection away instead of leaving it to wake every wait. Only
// the door's own user, root, and members of ZEMBO_CONSOLE_GROUP (when set)
// may connect; anyone else is refused and the refusal logged.
#pragma once

#include <cstdint>
#include <string>

#include "machine/console.h"

struct pollfd;

/// Consoles one door serves at once; a further one is refused.
constexpr int kMaxAttachedConsoles = 6;
/// The most descriptors prepare_idle gives: the listening socket and each console.
constexpr int kConsoleSocketIdleFds = 1 + kMaxAttachedConsoles;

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
/// How long idle may wait before something of the consoles' is due: a
/// started key sequence to be cut off, a console that reads nothing to be
/// closed, the listening socket to be watched again; -1 when nothing is.
int linux_console_socket_wait_limit_ms();
/// How many consoles are attached.
int linux_console_socket_attached();
/// What the sysop should be told at start-up about the offer (a console
/// group the door's user is not in), "" when nothing.
std::string linux_console_socket_notice();

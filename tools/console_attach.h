// zembo-console attached: the door's screen drawn on this terminal and the
// keys typed here sent to the door, until Ctrl-] detaches, the door ends or
// the terminal goes; the terminal given back on every way out.
#pragma once

#include <string>

namespace console_client {

/// Attaches to the door arg names (a node number or a socket's path); the
/// exit status: 0 after a detach or the door's end, 1 when the door cannot
/// be reached, refuses or is not to be trusted, or this is no terminal to
/// draw on.
int attach(const std::string& arg);

}  // namespace console_client

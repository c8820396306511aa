// zembo-console's side of the doors: the console directory as far as the
// sysop may trust it, the doors' sockets in it listed, and the one a node
// number or a path names reached, checked and heard; what a door says of
// itself shown as this terminal shows code page 437.
#pragma once

#include <string>
#include <string_view>

#include "machine/linux/console/console_protocol.h"
#include "machine/linux/terminal/charset.h"

namespace console_client {

/// Tells the sysop on standard error, after the program's name.
void say(const std::string& text);
/// This terminal's glyphs for code page 437, by its locale.
const GlyphTable& local_glyphs();
/// A door's text (code page 437) as this terminal shows it: never a control code.
std::string shown(std::string_view cp437);

/// Lists the doors whose sockets can be reached and trusted; the exit status.
int list_doors();

/// A door reached, trusted and greeted.
struct ReachedDoor {
  std::string path;                 ///< its socket
  int fd = -1;                      ///< the connection, the caller's to close
  console_protocol::Reader reader;  ///< what follows the greeting may be in it already
  console_protocol::DoorInfo info;  ///< what the door said of itself
};
/// Reaches the door arg names (a node number or a socket's path), by the
/// trust rules, and reads its greeting. False, the reason said, when it
/// cannot be reached, refuses or is not to be trusted; nothing is left open.
bool reach_door(const std::string& arg, ReachedDoor* door);

}  // namespace console_client

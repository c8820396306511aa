// zembo-console: the sysop's window onto a running door. With no argument it
// lists the doors whose console sockets it can reach; with a node number or
// a socket path it attaches: the door's 80 x 25 screen drawn on this
// terminal by its own terminfo entry, size and locale, and the keys typed
// here sent to the door, until Ctrl-] detaches (the messages:
// machine/linux/console/console_protocol.h; the manual: doc/zembo-console.1).
//
// It talks only to what it can trust, by the door's own rules: a console
// directory that is a directory, belongs to this user or root and is
// writable by nobody else (its group only when that is the console group),
// and a door that was running as that directory's owner or as root when it
// made its socket. Anything else is named and left alone: never listed,
// never sent a key.
//
// Exit status: 0 after a listing, a detach or the door's end; 1 when the
// door cannot be reached, refuses or is not to be trusted; 2 for a wrong
// command line.

#include <clocale>
#include <cstdio>
#include <string>

#include "tools/console_attach.h"
#include "tools/console_doors.h"

namespace {

constexpr const char* kUsage = "usage: zembo-console [NODE | SOCKET]\n";
constexpr const char* kHelp =
    "       zembo-console --help | --version\n"
    "\n"
    "With no argument, lists the running doors whose console sockets it can\n"
    "reach: node, pid, caller, minutes left, what the door is doing. With a\n"
    "node number or a socket's path, attaches: the door's screen on this\n"
    "terminal and the keys typed here the sysop's (Up, Down, Alt-H, Alt-C).\n"
    "Ctrl-] detaches; the door goes on.\n"
    "\n"
    "The sockets are in ZEMBO_CONSOLE_DIR, else $XDG_RUNTIME_DIR/zembo, else\n"
    "/run/zembo, else /tmp/zembo-UID. See zembo-console(1).\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string arg = argc == 2 ? argv[1] : "";
  if (arg == "-h" || arg == "--help") {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (arg == "--version") {
    std::printf("zembo-console %s\n", ZEMBO_VERSION);
    return 0;
  }
  if (argc > 2 || (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (argc == 1) return console_client::list_doors();
  return console_client::attach(arg);
}

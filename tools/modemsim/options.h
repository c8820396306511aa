// zembo-modemsim's command line: the options and what each one sets in the
// line's world, the usage text, and the scripted caller the options load.
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim.h"

namespace modemsim {

struct Options {
  std::string listen = "127.0.0.1";
  int door_port = 0;
  bool door_tty = false;  // the door's line a pseudo-terminal instead of RFC 2217
  std::uint32_t dtr_delay_ms = 50;  // DTR low this long before the modem acts (S25 = 5)
  int caller_port = -1;  // a person on TCP when set
  bool caller_tty = false;  // the caller's modem on a pseudo-terminal, for a terminal program
  std::string script_file;
  std::string menu_keys = "DYY";
  std::string caller_name = "John Smith";
  std::uint32_t answer_delay_ms = 2000;
  bool keep_serving = false;
  int doors = 1;               // lines served at once, each with a door of its own
  bool no_escape = false;      // the BBS modem takes no "+++" escape (S2 above 127)
  std::string screen_file;     // where the caller's screen is written at the end
  SimConfig config;
};

/// Reads the command line into o; false, after a message on standard error,
/// when it is wrong. --help and --version print their text on standard
/// output and end the process there (1 when the text could not be written).
bool parse_options(int argc, char** argv, Options& o);

}  // namespace modemsim

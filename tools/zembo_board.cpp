// zembo-board: writes a board's files for the end-to-end tests, the
// benchmarks and the demonstration, from the same builder the C++ tests use.
//
//   zembo-board DIR [KEY=VALUE]... FILE...
//
// FILE is DOOR.SYS, DORINFOx.DEF, EXITINFO.BBS (with DORINFO1.DEF beside it)
// or the configuration file's name; KEY is one of the caller's fields
// (com_port, baud_rate, node_number, user_name, time_left, ansi=Y|N,
// location, voice_phone, data_phone, security_level, sysop_name, bbs_name)
// or a configuration line (title, validated, callback, area_code,
// dial_prefix, modem_init). Each file's path is printed on a line.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/board.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zembo-board DIR [KEY=VALUE]... FILE...\n");
    return 2;
  }
  BoardCaller caller;
  BoardConfig config;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      files.push_back(arg);
      continue;
    }
    std::string key = arg.substr(0, equals), value = arg.substr(equals + 1);
    if (!board_set(&caller, key, value) && !board_set(&config, key, value)) {
      std::fprintf(stderr, "zembo-board: no value %s, or not of its kind: %s\n", key.c_str(), value.c_str());
      return 2;
    }
  }
  for (const std::string& name : files) {
    std::string path = board_write(argv[1], name, caller, config);
    if (path.empty()) {
      std::fprintf(stderr, "zembo-board: cannot write %s in %s\n", name.c_str(), argv[1]);
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

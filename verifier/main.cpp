// zembo: the call-back verifier door. A BBS starts it as
// `zembo dropfile configfile` for a caller who is on line.
#include <cstdio>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "verifier/verifier.h"

namespace {

const char kHelp[] =
    "Usage: zembo dropfile configfile\n"
    "       zembo --help | --version\n"
    "The call-back verifier door: a BBS starts it for a caller who is on line.\n"
    "  dropfile    the DOOR.SYS, DORINFOx.DEF or EXITINFO.BBS the BBS wrote for the call\n"
    "  configfile  the verifier's eight-line configuration\n"
    "COM n of the drop file is found in ZEMBO_COMn: a device, fd:N, or\n"
    "rfc2217://HOST:PORT (unset: /dev/ttyS<n-1>). See zembo(1).\n";

// text on standard output: 0, or 1 when it could not be written.
int answer(const std::string& text) {
  return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked alone, --help and --version answer on standard output and end with
  // 0 before any machine is chosen: no door runs, nothing is logged. Any
  // other count of arguments is the run's own check (the usage line, 1).
  if (argc == 2 && std::string_view(argv[1]) == "--help") return answer(kHelp);
  if (argc == 2 && std::string_view(argv[1]) == "--version") return answer("zembo " ZEMBO_VERSION "\n");
  machine_use_linux();
  run_verifier(argc, argv);
}

// zembo: the call-back verifier door. A BBS starts it as
// `zembo dropfile configfile` for a caller who is on line.
#include "machine/machine.h"
#include "verifier/verifier.h"

int main(int argc, char** argv) {
  machine_use_linux();
  run_verifier(argc, argv);
}

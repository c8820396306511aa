// The waiting yardstick: polls standard input for a key without ever
// yielding, as a door with no idle would, for the seconds given (default 1).
#include <poll.h>

#include <cstdlib>

#include "monotonic.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  double until = monotonic_seconds() + seconds;
  pollfd key{0, POLLIN, 0};
  while (monotonic_seconds() < until) {
    if (poll(&key, 1, 0) > 0 && (key.revents & POLLIN) != 0) return 0;
  }
  return 0;
}

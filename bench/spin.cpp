// The waiting yardstick: polls standard input for a key without ever
// yielding, as a door with no idle would, for the seconds given (default 1).
#include <poll.h>
#include <time.h>

#include <cstdlib>

namespace {

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  double until = now_s() + seconds;
  pollfd key{0, POLLIN, 0};
  while (now_s() < until) {
    if (poll(&key, 1, 0) > 0 && (key.revents & POLLIN) != 0) return 0;
  }
  return 0;
}

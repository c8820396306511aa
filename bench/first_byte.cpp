// Times a program's start from its exec to the first byte it puts on its
// line, or to its end, from a small launcher rather than the bench driver's
// threads (whose scheduling moves a single start by a millisecond):
//
//   zembo_bench_first_byte RESULT_FILE FAR_END_FD|end PROGRAM [ARGS...]
//
// The launcher takes the time, forks, and the child execs PROGRAM in a
// session of its own (standard input, output and error as the launcher has
// them). With FAR_END_FD, the
// descriptor of the line's far end (inherited from the driver, which may go
// on reading it), the launcher waits until it is readable; with "end", until
// the program ends. It writes "SECONDS PID" to RESULT_FILE and exits without
// waiting for the program, which whoever started the launcher stops (as the
// program's subreaper, it becomes its parent). Status 3: nothing came within
// ten seconds; 4: the program ended first.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monotonic.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zembo_bench_first_byte RESULT_FILE FAR_END_FD|end PROGRAM [ARGS...]\n");
    return 2;
  }
  bool to_end = std::strcmp(argv[2], "end") == 0;
  int far_end = to_end ? -1 : std::atoi(argv[2]);
  double start = monotonic_seconds();
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (far_end >= 0) close(far_end);
    setsid();
    execv(argv[3], argv + 3);
    _exit(127);
  }
  if (to_end) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 2;
  } else {
    // Ten seconds at most: a program that never writes is no figure, and
    // one that ends first is none either (status 4).
    int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd w[2] = {{far_end, POLLIN, 0}, {ended, POLLIN, 0}};
    int ready = poll(w, ended >= 0 ? 2 : 1, 10000);
    if (ready <= 0 || !(w[0].revents & POLLIN)) {
      bool gone = ready > 0 && (w[1].revents & POLLIN);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return gone ? 4 : 3;
    }
  }
  double elapsed = monotonic_seconds() - start;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "%.9f %ld\n", elapsed, static_cast<long>(child));
  std::fclose(out);
  return 0;
}

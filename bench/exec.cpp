// Runs a program as a child and reports its peak resident memory, as
// getrusage sees it at the child's end:
//
//   zembo_bench_exec RESULT_FILE PROGRAM [ARGS...]
//
// writes "STATUS PEAK_KB" to RESULT_FILE. Linux carries a process's peak
// across exec, so a child forked from a large parent (a Python driver)
// would report the parent's size; this launcher is linked statically and
// stays small, so the figure is the program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zembo_bench_exec RESULT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 2;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "%d %ld\n", code, usage.ru_maxrss);
  std::fclose(out);
  return 0;
}

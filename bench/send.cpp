// The CPU the door spends sending bytes to the caller, on the real machine,
// beside a plain write() of the same bytes to the same kind of line.
//
//   zembo_bench_send door|both|plain screen|menu REPEATS
//
// The line is COM1 as the door finds it (ZEMBO_COM1: a device path or
// rfc2217://HOST:PORT). "door" sends the payload (the 4 KB screen or the
// call-back menu) REPEATS times through the caller's side of the dual output
// and waits until the line has taken it; "both" sends it through the whole
// dual output, the sysop's screen (standard output, a terminal) drawn too, as
// the door shows its menu; "plain" opens the same line itself and write()s
// the same bytes. Prints "CPU_SECONDS BYTES" on standard output (standard
// error for "both", whose standard output is the screen), or "n/a REASON" and
// exits with 3 when the machine cannot serve the line yet.
// After the figure it holds the line until standard input closes (at most
// 30 s), so that whoever reads the far end can take every byte first.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorkit/session.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/line.h"
#include "doorkit/terminal/output.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "payloads.h"
#include "plain_line.h"

namespace {

// Where the figure goes.
FILE* figures = stdout;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void not_available(const char* reason) {
  std::fprintf(figures, "n/a %s\n", reason);
  std::fflush(figures);
  std::_Exit(3);
}

// The line named by ZEMBO_COM1, opened for writing as a plain program would.
int open_plain_line() {
  const char* where = std::getenv("ZEMBO_COM1");
  if (where == nullptr) not_available("ZEMBO_COM1 unset");
  return bench_open_line(where, O_WRONLY);
}

void report(double cpu, std::size_t bytes) {
  std::fprintf(figures, "%.9f %zu\n", cpu, bytes);
  std::fflush(figures);
  pollfd told{0, POLLIN, 0};
  poll(&told, 1, 30000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zembo_bench_send door|both|plain screen|menu REPEATS\n");
    return 2;
  }
  std::string mode = argv[1];
  bool both = mode == "both";
  if (both) figures = stderr;
  std::string payload = std::string(argv[2]) == "menu" ? bench_menu_bytes() : bench_screen();
  long repeats = std::atol(argv[3]);
  if (payload.empty() || repeats <= 0) {
    std::fprintf(stderr, "zembo_bench_send: empty payload or no repeats\n");
    return 2;
  }
  std::size_t bytes = payload.size() * static_cast<std::size_t>(repeats);

  if (mode == "plain") {
    int fd = open_plain_line();
    if (fd < 0) not_available("the line cannot be opened");
    double start = cpu_seconds();
    for (long i = 0; i < repeats; ++i)
      if (!bench_write_all(fd, payload)) not_available("write failed");
    report(cpu_seconds() - start, bytes);
    close(fd);
    return 0;
  }

  // A caller on line on COM1, as a drop file would describe him.
  machine_use_linux();
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = 2400;
  door.time_left = 60;
  if (fossil_init(door.com_port, nullptr) != kFossilSignature) not_available("no serial driver");
  if (!carrier_present()) not_available("no carrier on the line");
  // The door's screen, above its status line.
  if (both) console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
  double start = cpu_seconds();
  for (long i = 0; i < repeats; ++i) both ? door_put_text(payload) : remote_put_text(payload);
  wait_output_drained();
  if (both) console_flush();
  report(cpu_seconds() - start, bytes);
  fossil_deinit(door.com_port);
  machine_exit(0);
}

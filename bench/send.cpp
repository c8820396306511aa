// The CPU the door spends sending bytes to the caller, on the real machine,
// beside a plain write() of the same bytes to the same kind of line.
//
//   zembo_bench_send door|plain|plain-both|dual|watched|terminal screen|menu REPEATS
//
// The line is COM1 as the door finds it (ZEMBO_COM1: a device path or
// rfc2217://HOST:PORT). "door" sends the payload (the 4 KB screen or the
// call-back menu) REPEATS times through the caller's side of the dual output
// and waits until the line has taken it; "plain" opens the same line itself
// and write()s the same bytes; "plain-both" write()s them to the line and
// to standard output (a terminal the caller of this program reads), as a
// plain program showing the text on both would. "dual" sends through both sides of the dual
// output, the local console being /dev/null as under a BBS that gives the
// door no terminal; "watched" does the same with one zembo-console attached
// (whoever runs it connects to node0.sock in ZEMBO_CONSOLE_DIR within 30 s
// and reads what comes); "terminal" does the same with the door's screen open
// on its own terminal (standard output, a terminal the caller of this
// program reads), as a sysop at the door's machine watches it. Prints
// "CPU_SECONDS BYTES" on standard output (standard error for "terminal" and
// "plain-both"), or
// "n/a REASON" and exits with 3 when the machine cannot serve the line yet.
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
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/linux/console/console_socket.h"
#include "machine/machine.h"
#include "payloads.h"
#include "plain_line.h"

namespace {

FILE* report_to = stdout;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void not_available(const char* reason) {
  std::fprintf(report_to, "n/a %s\n", reason);
  std::fflush(report_to);
  std::_Exit(3);
}

// The line named by ZEMBO_COM1, opened for writing as a plain program would.
int open_plain_line() {
  const char* where = std::getenv("ZEMBO_COM1");
  if (where == nullptr) not_available("ZEMBO_COM1 unset");
  return bench_open_line(where, O_WRONLY);
}

void report(double cpu, std::size_t bytes) {
  std::fprintf(report_to, "%.9f %zu\n", cpu, bytes);
  std::fflush(report_to);
  pollfd told{0, POLLIN, 0};
  poll(&told, 1, 30000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zembo_bench_send door|plain|plain-both|dual|watched|terminal screen|menu REPEATS\n");
    return 2;
  }
  std::string mode = argv[1];
  std::string payload = std::string(argv[2]) == "menu" ? bench_menu_bytes() : bench_screen();
  long repeats = std::atol(argv[3]);
  if (payload.empty() || repeats <= 0) {
    std::fprintf(stderr, "zembo_bench_send: empty payload or no repeats\n");
    return 2;
  }
  std::size_t bytes = payload.size() * static_cast<std::size_t>(repeats);

  if (mode == "plain" || mode == "plain-both") {
    bool both = mode == "plain-both";
    if (both) report_to = stderr;
    int fd = open_plain_line();
    if (fd < 0) not_available("the line cannot be opened");
    double start = cpu_seconds();
    for (long i = 0; i < repeats; ++i) {
      if (!bench_write_all(fd, payload)) not_available("write failed");
      if (both && !bench_write_all(STDOUT_FILENO, payload)) not_available("write to the terminal failed");
    }
    report(cpu_seconds() - start, bytes);
    close(fd);
    return 0;
  }

  bool terminal = mode == "terminal";
  bool dual = mode == "dual" || mode == "watched" || terminal;
  if (terminal) {
    report_to = stderr;
  } else if (dual) {
    // The figure keeps standard output; the door's own console gets /dev/null.
    int kept = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (kept < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) not_available("no /dev/null");
    close(null);
    report_to = fdopen(kept, "w");
  }

  // A caller on line on COM1, as a drop file would describe him.
  machine_use_linux();
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = 2400;
  door.time_left = 60;
  if (fossil_init(door.com_port, nullptr) != kFossilSignature) not_available("no serial driver");
  if (!carrier_present()) not_available("no carrier on the line");
  if (mode == "watched") {
    console_offer(0, nullptr);
    std::uint64_t until = clock_now_ms() + 30000;
    while (linux_console_socket_attached() == 0 && clock_now_ms() < until) clock_idle();
    if (linux_console_socket_attached() == 0) not_available("no console attached");
  }
  // The door's screen, above its status line, as the door opens it.
  if (terminal) console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
  double start = cpu_seconds();
  for (long i = 0; i < repeats; ++i) {
    if (dual) door_put_text(payload);
    else remote_put_text(payload);
  }
  wait_output_drained();
  if (terminal) console_flush();
  report(cpu_seconds() - start, bytes);
  fossil_deinit(door.com_port);
  machine_exit(0);
}

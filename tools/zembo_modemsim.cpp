// zembo-modemsim: the simulated modem line as a service in real time. The
// door reaches the BBS modem either through an RFC 2217 listener (a networked
// serial port) or on a pseudo-terminal (--door-tty), whose modem lines are
// served on a Unix socket to the test rig's preload library, for the door or
// for a getty that answers the line; the caller is the built-in scripted
// person, someone at a telnet client connected to the caller's modem, or a
// terminal program on a pseudo-terminal that is the caller's modem
// (--caller-tty). One poll() loop waits on every descriptor, a signal pipe
// and the world's next event.
// Its parts are in tools/modemsim/: the command line (options), the TCP
// ports (ports), pseudo-terminals (pty), the BBS modem's pseudo-terminal
// (door_tty) with the rig's request protocol (modem_lines), and one line
// with its world and peers (line). Here: the signals, the clock and the loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tools/modemsim/line.h"
#include "tools/modemsim/modem_lines.h"
#include "tools/modemsim/options.h"
#include "tools/modemsim/ports.h"

namespace modemsim {
namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// SIGINT and SIGTERM end the loop through the signal pipe.
bool catch_ending_signals() {
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

std::uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

/// What the loop serves: the lines, the listeners for their doors and
/// persons, and when it started.
struct Service {
  Lines lines;
  int door_listener = -1;
  int person_listener = -1;
  std::uint64_t start_ms = 0;
};

// Opens the lines and the listeners and prints what they are, as the tests
// read them; false after a message.
bool open_service(const Options& o, Service& s) {
  if (!make_lines(o, s.lines)) return false;
  if (!o.door_tty && (s.door_listener = listen_on(o.listen, o.door_port, "door-port", o.doors)) < 0) return false;
  if (o.caller_port >= 0 && (s.person_listener = listen_on(o.listen, o.caller_port, "caller-port", o.doors)) < 0)
    return false;
  if (o.door_tty) {
    std::string preload = rig_preload_path();
    if (preload.empty())
      std::fprintf(stderr, "zembo-modemsim: the rig's preload library %s is not installed beside this program\n",
                   ZEMBO_RIG_PRELOAD);
    else
      announce("preload", preload);
  }
  return true;
}

void close_service(Service& s) {
  for (auto& line : s.lines) close_line(*line);
  close_fd(s.door_listener);
  close_fd(s.person_listener);
}

// Every line's world to the time the real clock says.
void move_clocks(Service& s) {
  std::uint64_t now = monotonic_ms() - s.start_ms;
  for (auto& line : s.lines) sim_advance(line->world, now);
}

// The lines' upkeep; false once the service is over: every line's door has
// come and gone (unless it is to keep serving), or the door's line hung up.
bool tend_lines(const Options& o, Service& s) {
  bool all_done = true, hung_up = false;
  for (auto& line : s.lines) {
    tend_line(*line);
    all_done = all_done && line->served && line->door.fd < 0;
    hung_up = hung_up || line->tty.hung_up;
  }
  return !((all_done && !o.keep_serving) || hung_up);
}

enum class Turn { Go, End, Failed };

// One wait for whatever comes first, a descriptor or the worlds' next event,
// and what woke served.
Turn serve_turn(Service& s, std::vector<LineSlots>& slots) {
  Watched w;
  int sig_at = w.add(signal_pipe[0]);
  int door_listener_at = w.add(s.door_listener);
  int person_listener_at = w.add(s.person_listener);
  std::uint64_t next = kSimNever;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    const Line& line = *s.lines[i];
    slots[i] = watch_line(w, line);
    next = std::min({next, sim_next_event(line.world), line.tty.dtr_low_at, line.tty.reopen_at});
  }
  std::uint64_t now = s.lines.front()->world.now;
  int timeout = next == kSimNever ? -1 : static_cast<int>(std::min<std::uint64_t>(next - std::min(next, now), 60000));
  if (poll(w.fds.data(), static_cast<nfds_t>(w.fds.size()), timeout) < 0) {
    if (errno == EINTR) return Turn::Go;
    std::perror("zembo-modemsim: poll");
    return Turn::Failed;
  }
  move_clocks(s);
  if (w.got(sig_at) != 0) return Turn::End;
  if (w.got(door_listener_at) & POLLIN) accept_door(s.lines, s.door_listener);
  if (w.got(person_listener_at) & POLLIN) accept_person(s.lines, s.person_listener);
  for (std::size_t i = 0; i < s.lines.size(); ++i) serve_line(*s.lines[i], w, slots[i]);
  return Turn::Go;
}

int run(const Options& o) {
  if (!catch_ending_signals()) return 1;
  Service s;
  Turn turn = open_service(o, s) ? Turn::Go : Turn::Failed;
  s.start_ms = monotonic_ms();
  std::vector<LineSlots> slots(s.lines.size());
  while (turn == Turn::Go) {
    move_clocks(s);
    if (!tend_lines(o, s)) break;
    turn = serve_turn(s, slots);
  }
  close_service(s);
  if (turn == Turn::Failed) return 1;
  write_screen_file(*s.lines.front(), o.screen_file);
  return 0;
}

}  // namespace
}  // namespace modemsim

int main(int argc, char** argv) {
  modemsim::Options options;
  if (!modemsim::parse_options(argc, argv, options)) return 2;
  return modemsim::run(options);
}

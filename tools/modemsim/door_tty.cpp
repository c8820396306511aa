// The door's pseudo-terminal kept as a serial driver keeps its line.
#include "tools/modemsim/door_tty.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/modemsim/line.h"
#include "tools/modemsim/ports.h"

namespace modemsim {

bool open_door_tty(DoorTty& t) {
  if (!open_pty(t.pty)) return false;
  // Every open of the line after ours, seen without looking for it.
  t.opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (t.opens < 0 || inotify_add_watch(t.opens, t.pty.path.c_str(), IN_OPEN) < 0) {
    std::perror("zembo-modemsim: inotify on the pseudo-terminal");
    return false;
  }

  if (!open_modem_lines(t)) return false;
  announce("door-tty", t.pty.path);
  announce("modem-lines", t.lines_path);
  return true;
}

void close_door_tty(DoorTty& t) {
  close_pty(t.pty);
  close_fd(t.opens);
  close_fd(t.session_ended);
  close_modem_lines(t);
}

void door_sets_dtr(Line& line, bool raised) {
  DoorTty& t = line.tty;
  if (raised == t.dtr) return;
  t.dtr = raised;
  note(line, raised ? "DTR high" : "DTR low");
  if (raised) {
    t.dtr_low_at = kSimNever;
    sim_set_dtr(line.world, SimSide::Bbs, true);
  } else {
    t.dtr_low_at = line.world.now + t.dtr_delay_ms;
  }
}

namespace {

// The modem acts on a drop of DTR that has lasted its detect time.
void apply_dtr_delay(Line& line) {
  DoorTty& t = line.tty;
  if (t.dtr_low_at > line.world.now) return;
  t.dtr_low_at = kSimNever;
  sim_set_dtr(line.world, SimSide::Bbs, false);
}

// The line's settings (the master reads the slave's); false when they cannot be read.
bool line_cflag(const DoorTty& t, tcflag_t flag) {
  termios settings{};
  return tcgetattr(t.pty.master, &settings) == 0 && (settings.c_cflag & flag) != 0;
}

// A serial driver hangs a line up when its carrier drops and CLOCAL is clear:
// the pseudo-terminal is hung up the same way, by closing its master. A line
// already hung up at the end of its session has nobody on it to hang up.
void hang_up_on_carrier_loss(Line& line) {
  DoorTty& t = line.tty;
  bool dcd = sim_dcd(line.world, SimSide::Bbs);
  bool dropped = t.dcd_was && !dcd;
  t.dcd_was = dcd;
  if (!dropped || t.shut_down || t.pty.master < 0 || line_cflag(t, CLOCAL)) return;
  note(line, "carrier lost without CLOCAL: the line is hung up");
  close_pty(t.pty);
  t.hung_up = true;
}

// Follows the session whose controlling terminal the line is: a new one is
// watched for its leader's end; at the end, with HUPCL, the line is hung up
// as the kernel hangs up a serial line whose session ends.
void follow_session(Line& line) {
  DoorTty& t = line.tty;
  if (t.pty.master < 0) return;
  pid_t sid = 0;
  if (ioctl(t.pty.master, TIOCGSID, &sid) != 0) sid = 0;
  if (sid == t.session) return;
  close_fd(t.session_ended);
  t.session = sid;
  if (sid <= 0) return;
  t.session_ended = static_cast<int>(syscall(SYS_pidfd_open, sid, 0));
  if (t.session_ended < 0) t.session = 0;  // ended already: seen at the next turn, as no session
}

void finish_reopen(Line& line) {
  DoorTty& t = line.tty;
  if (t.reopen_at > line.world.now) return;
  t.reopen_at = kSimNever;
  t.shut_down = false;
  note(line, "the line is opened: DTR and RTS up");
  door_sets_dtr(line, true);
  t.rts = true;
  std::string held;
  held.swap(t.held);
  if (!held.empty()) sim_dte_send(line.world, SimSide::Bbs, held);
}

}  // namespace

void door_tty_tend(Line& line) {
  apply_dtr_delay(line);
  finish_reopen(line);
  hang_up_on_carrier_loss(line);
  follow_session(line);
  answer_waits(line);
}

void session_over(Line& line) {
  DoorTty& t = line.tty;
  close_fd(t.session_ended);
  t.session = 0;
  if (!line_cflag(t, HUPCL)) {
    note(line, "the line's session ended (HUPCL clear: the line stays up)");
    return;
  }
  note(line, "the line's session ended with HUPCL: the line is hung up");
  door_sets_dtr(line, false);
  t.rts = false;
  t.shut_down = true;
  t.shut_at = line.world.now;
  t.pty.backlog.clear();
  tcflush(t.pty.slave, TCIFLUSH);
}

// An open of the line: after a hang-up it brings DTR and RTS up again once
// the close delay is over, as a serial driver does on the first open.
void line_opened(Line& line) {
  DoorTty& t = line.tty;
  alignas(inotify_event) char events[4096];
  while (read(t.opens, events, sizeof events) > 0) {
  }
  if (t.shut_down && t.reopen_at == kSimNever) t.reopen_at = std::max(line.world.now, t.shut_at + kCloseDelayMs);
}

void feed_tty(Line& line) {
  std::string bytes = sim_dte_take(line.world, SimSide::Bbs);
  if (!line.tty.shut_down) pty_write(line.tty.pty, bytes);  // a line hung up passes nothing on
}

void take_from_tty(Line& line) {
  DoorTty& t = line.tty;
  std::string bytes = pty_read(t.pty);
  if (t.shut_down) {
    t.held += bytes;  // the program's open has not returned yet
    if (t.held.size() > kMaxTtyBacklog) t.held.resize(kMaxTtyBacklog);
  } else if (!bytes.empty()) {
    sim_dte_send(line.world, SimSide::Bbs, bytes);
  }
}

}  // namespace modemsim

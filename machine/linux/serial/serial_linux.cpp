// The Linux serial ports: a small table of open ports found by ZEMBO_COM<n>,
// each gathering what the door transmits and buffering what it receives, over
// one of the line forms (termios device, inherited descriptor, RFC 2217).
//
// Output is handed to the line when the door waits (idle, a delay), when the
// gathered bytes fill the buffer, or when the line's state is read. The state
// is read after every wait and, while the door sends without waiting, at the
// first hand-over once a few milliseconds have passed: those are the
// gathering points, where the machine's change count moves and the local
// screen is drawn. Between them a character is an append to the buffer and a
// status call reads what the last refresh found: no system call and no clock.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "machine/clock.h"
#include "machine/console.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/serial/serial_port_linux.h"
#include "machine/linux/terminal/console_linux.h"
#include "machine/log.h"
#include "machine/machine.h"
#include "machine/serial.h"

namespace {

constexpr int kMaxPorts = kLinuxSerialMaxPorts;
/// While the door sends without waiting, the line's state is read again at
/// the first hand-over after this long.
constexpr std::uint64_t kRefreshMs = 5;
/// The longest the release of a port waits for the line to take what is gathered.
constexpr int kReleaseFlushMs = 1000;

LinuxPort ports[kMaxPorts];

// The notice of the last serial_init, for the port it was about.
struct PortNotice {
  std::uint16_t port = 0;
  char text[200] = {};
} last_notice;

// A slot made afresh in place: a temporary would take its 2 KB of stack,
// which stays with the process once touched.
void reset_slot(LinuxPort* p) {
  std::destroy_at(p);
  std::construct_at(p);
}

LinuxPort* find(std::uint16_t number) {
  for (LinuxPort& p : ports)
    if (p.open && p.number == number) return &p;
  return nullptr;
}

// The form of line under a port: the termios one or the networked one.
const LineForm& form_of(const LinuxPort* p) {
  return p->kind == LinuxPortKind::Rfc2217 ? rfc2217_line_form() : tty_line_form();
}

void lose_line(LinuxPort* p) {
  if (!p->lost) machine_note_change();
  p->lost = true;
  p->out_len = 0;  // what the line can no longer take is dropped, as a FOSSIL does without carrier
}

// The clock the refresh interval is kept on: a coarse one, read at the
// hand-overs only.
std::uint64_t refresh_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

// Hands gathered output to the line, as much as it takes now.
void flush_output(LinuxPort* p) {
  if (p->lost) return;
  std::size_t done = 0;
  while (done < p->out_len) {
    long n = form_of(p).write(p, p->out.get() + done, p->out_len - done);
    if (n < 0) {
      lose_line(p);
      return;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > 0) {
    std::memmove(p->out.get(), p->out.get() + done, p->out_len - done);
    p->out_len -= done;
  }
}

// A hand-over while the door sends without waiting: once the refresh
// interval has passed, the next status reads the line afresh (and the
// watchdog looks at the minute and the keys again); the sysop's screen is
// drawn with what the caller is sent.
void gathering_point(LinuxPort* p) {
  if (!p->refresh_now && refresh_clock_ms() - p->refreshed_ms >= kRefreshMs) {
    p->refresh_now = true;
    machine_note_change();
  }
  if (console_flush_owed()) console_flush();
}

void take_input(LinuxPort* p) {
  if (p->lost) return;
  if (p->in_pos > 0) {
    std::memmove(p->in.get(), p->in.get() + p->in_pos, p->in_len - p->in_pos);
    p->in_len -= p->in_pos;
    p->in_pos = 0;
  }
  while (p->in_len < kPortInputSize) {
    long n = form_of(p).read(p, p->in.get() + p->in_len, kPortInputSize - p->in_len);
    if (n < 0) {
      lose_line(p);
      return;
    }
    if (n == 0) return;
    p->in_len += static_cast<std::size_t>(n);
  }
}

void refresh(LinuxPort* p) {
  bool carrier = p->carrier;
  flush_output(p);
  take_input(p);
  if (!p->lost) form_of(p).query(p);
  if (p->carrier != carrier) machine_note_change();
  p->refreshed_ms = refresh_clock_ms();
  p->refresh_now = false;
}

void release(LinuxPort* p) {
  if (!p->open) return;
  // Gathered output still goes out, for as long as the line takes it
  // (bounded: a line held by flow control must not keep the door).
  if (!p->lost && p->out_len > 0 && p->fd >= 0) {
    flush_output(p);
    for (int waited = 0; p->out_len > 0 && !p->lost && waited < kReleaseFlushMs; waited += 10) {
      pollfd w{p->fd, POLLOUT, 0};
      poll(&w, 1, 10);
      flush_output(p);
    }
  }
  form_of(p).release(p);
  p->open = false;
}

void release_all() {
  for (LinuxPort& p : ports) release(&p);
}

bool open_line(LinuxPort* p, const char* value, IoStatus* why) {
  if (is_rfc2217(value)) {
    p->kind = LinuxPortKind::Rfc2217;
    return rfc2217_open(p, value + 10);
  }
  if (int fd = inherited_fd(value); fd >= 0) {
    p->kind = LinuxPortKind::Inherited;
    return tty_adopt_fd(p, fd);
  }
  if (std::strncmp(value, "fd:", 3) == 0) return false;
  p->kind = LinuxPortKind::Tty;
  return tty_open_device(p, value, why);
}

std::uint16_t linux_serial_init(std::uint16_t port, SerialDriverInfo* info, IoStatus* why) {
  LinuxPort* p = find(port);
  if (!p) {
    for (LinuxPort& free_slot : ports)
      if (!free_slot.open) {
        p = &free_slot;
        break;
      }
    if (!p) return 0;
    char value[512];
    port_setting(port, value, sizeof value);
    reset_slot(p);
    p->number = port;
    p->out = std::make_unique_for_overwrite<std::uint8_t[]>(kPortOutputSize);
    p->in = std::make_unique_for_overwrite<std::uint8_t[]>(kPortInputSize);
    // A refusal a file noted before the line was taken is no later
    // run-time error's cause.
    log_forget_failure();
    last_notice.port = port;
    last_notice.text[0] = '\0';
    if (*value == '\0') {
      *why = IoStatus{kIoPathNotFound, "names no serial port; ZEMBO_COM0 gives it one"};
      reset_slot(p);
      return 0;
    }
    if (!open_line(p, value, why)) {
      if (why->ok()) *why = IoStatus{kIoUnexpected, "cannot be opened"};
      reset_slot(p);
      return 0;
    }
    p->open = true;
    machine_on_shutdown(release_all);
    // The BBS may have handed the door its modem line as standard input or
    // output: then the local keyboard and screen are not there.
    if (p->fd >= 0 && p->kind != LinuxPortKind::Rfc2217) {
      if (same_line(p->fd, STDIN_FILENO)) linux_keyboard_stop();
      if (same_line(p->fd, STDOUT_FILENO)) linux_console_set_mode(LinuxConsoleMode::Off);
    }
    refresh(p);
    if (p->kind != LinuxPortKind::Rfc2217 && !p->tty.modem_lines)
      std::snprintf(last_notice.text, sizeof last_notice.text,
                    "%.80s has no modem lines: no carrier can be seen on it, and a call-back cannot work there",
                    serial_setting_without_credentials(value).c_str());
  }
  if (info) {
    info->max_function = 0x1B;
    info->revision = 5;
  }
  return kSerialDriverSignature;
}

const char* linux_serial_port_notice(std::uint16_t port) {
  return last_notice.port == port ? last_notice.text : "";
}

void linux_serial_deinit(std::uint16_t port) {
  if (LinuxPort* p = find(port)) release(p);
}

void linux_serial_transmit(std::uint16_t port, std::uint8_t ch) {
  LinuxPort* p = find(port);
  if (!p || p->lost) return;
  if (p->out_len == kPortOutputSize) {
    refresh(p);
    // Full: wait for the line to take some, as a driver with a full buffer does.
    while (p->out_len == kPortOutputSize && !p->lost) {
      clock_idle();
      refresh(p);
    }
    if (p->lost) return;
  }
  p->out[p->out_len++] = ch;
  if (p->out_len == kPortOutputSize) {
    flush_output(p);
    gathering_point(p);
  }
}

std::size_t linux_serial_write_block(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
  LinuxPort* p = find(port);
  if (!p || p->lost) return 0;
  // Never the last byte of room: the transmit that fills the buffer hands
  // it over, as it does when the bytes come one by one.
  std::size_t room = kPortOutputSize - p->out_len;
  std::size_t n = std::min(size, room > 0 ? room - 1 : 0);
  std::memcpy(p->out.get() + p->out_len, data, n);
  p->out_len += n;
  return n;
}

std::uint8_t linux_serial_receive(std::uint16_t port) {
  LinuxPort* p = find(port);
  if (!p) return 0;
  for (;;) {
    if (p->in_pos < p->in_len) return p->in[p->in_pos++];
    if (p->lost) return 0;  // nothing will ever come
    refresh(p);
    if (p->in_pos == p->in_len) clock_idle();
  }
}

}  // namespace

bool linux_serial_line_gone() {
  bool gone = false;
  for (LinuxPort& p : ports) {
    if (!p.open || p.kind == LinuxPortKind::Rfc2217) continue;
    if (!p.lost) refresh(&p);
    gone = gone || p.lost;
  }
  return gone;
}

namespace {

std::uint16_t linux_serial_status(std::uint16_t port) {
  linux_serve_hangup();
  LinuxPort* p = find(port);
  if (!p) return 0;
  if (p->refresh_now) refresh(p);
  std::uint16_t status = 0;
  if (p->carrier && !p->lost) status |= kSerialCarrier;
  if (p->in_pos < p->in_len) status |= kSerialInputReady;
  if (p->out_len < kPortOutputSize) status |= kSerialRoom;
  if (p->out_len == 0 && p->driver_empty) status |= kSerialOutputEmpty;
  return status;
}

void linux_serial_set_dtr(std::uint16_t port, bool raised) {
  LinuxPort* p = find(port);
  if (!p) return;
  flush_output(p);  // what was sent before the change goes out before it
  form_of(p).set_dtr(p, raised);
  p->refresh_now = true;
}

void linux_serial_purge_output(std::uint16_t port) {
  LinuxPort* p = find(port);
  if (!p) return;
  p->out_len = 0;
  form_of(p).purge_output(p);
  p->refresh_now = true;
}

void linux_serial_purge_input(std::uint16_t port) {
  LinuxPort* p = find(port);
  if (!p) return;
  p->in_pos = p->in_len = 0;
  form_of(p).purge_input(p);
  p->refresh_now = true;
}

void linux_serial_set_flow_control(std::uint16_t port, std::uint8_t mask) {
  LinuxPort* p = find(port);
  if (!p) return;
  flush_output(p);
  p->flow = mask;
  form_of(p).set_flow(p, mask);
}

void linux_serial_tolerate_carrier_loss(std::uint16_t port, bool tolerate) {
  LinuxPort* p = find(port);
  if (!p) return;
  p->tolerate = tolerate;
  form_of(p).tolerate(p, tolerate);
}

}  // namespace

int linux_serial_prepare_idle(pollfd* fds, int max) {
  int count = 0;
  for (LinuxPort& p : ports) {
    if (!p.open) continue;
    flush_output(&p);
    if (p.lost || p.fd < 0 || count == max) continue;
    // With its input buffer full the door takes no more from the line until
    // it reads some: input it would not take must not wake it.
    short events = p.in_len - p.in_pos < kPortInputSize ? POLLIN : 0;
    if (p.out_len > 0) events |= POLLOUT;
    fds[count++] = pollfd{p.fd, events, 0};
    if (p.kind == LinuxPortKind::Rfc2217 || count == max) continue;
    if (int carrier = tty_carrier_fd(&p); carrier >= 0) fds[count++] = pollfd{carrier, POLLIN, 0};
  }
  return count;
}

void linux_serial_idle_done(const pollfd* fds, int count) {
  // Only the slots in use: a slot is made afresh when it opens, and the
  // pages of the others stay untouched.
  for (LinuxPort& p : ports)
    if (p.open) p.refresh_now = true;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    for (LinuxPort& p : ports)
      if (p.open && p.kind != LinuxPortKind::Rfc2217 && fds[i].fd == tty_carrier_fd(&p)) tty_carrier_woke(&p);
    if (!(fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
    for (LinuxPort& p : ports)
      if (p.open && !p.lost && p.fd == fds[i].fd) {
        take_input(&p);  // what arrived before the hang-up is still the caller's
        lose_line(&p);
      }
  }
}

bool linux_serial_needs_polling() {
  for (const LinuxPort& p : ports) {
    if (!p.open || p.lost) continue;
    if (p.out_len > 0 || !p.driver_empty) return true;
    // A carrier that no thread waits for is looked at on an interval.
    if (p.kind != LinuxPortKind::Rfc2217 && p.tty.is_tty && p.tty.modem_lines && tty_carrier_fd(&p) < 0)
      return true;
  }
  return false;
}

std::size_t linux_serial_held_bytes(std::uint16_t port) {
  LinuxPort* p = find(port);
  return p && p->kind == LinuxPortKind::Rfc2217 ? rfc2217_held_bytes(p) : 0;
}

void linux_serial_flush_all() {
  for (LinuxPort& p : ports)
    if (p.open) flush_output(&p);
}

namespace {

std::string linux_serial_line_name(std::uint16_t port) {
  char value[512];
  port_setting(port, value, sizeof value);
  return *value ? serial_setting_without_credentials(value) : std::string("COM0");
}

}  // namespace

const SerialPart& linux_serial() {
  static const SerialPart part{linux_serial_init,         linux_serial_deinit,
                               linux_serial_transmit,     linux_serial_receive,
                               linux_serial_status,       linux_serial_set_dtr,
                               linux_serial_purge_output, linux_serial_purge_input,
                               linux_serial_set_flow_control, linux_serial_tolerate_carrier_loss,
                               linux_serial_line_name,    linux_serial_port_notice,
                               linux_serial_write_block};
  return part;
}

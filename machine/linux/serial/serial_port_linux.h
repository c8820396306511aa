// The Linux serial ports' record, shared by the port table (serial_linux.cpp,
// which finds each port's line in serial_settings.cpp) and the forms of line
// under it: a termios device or inherited descriptor
// (serial_tty.cpp) and an RFC 2217 networked port (serial_rfc2217.cpp).
// The table gathers output and buffers input for every form alike; a form
// moves bytes and reads the line's state.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "machine/io_error.h"
#include "machine/linux/serial/carrier_watch.h"
#include "machine/linux/serial/rfc2217_client.h"
#include "machine/linux/serial/uucp_lock.h"

enum class LinuxPortKind : std::uint8_t {
  Tty,        ///< a device the door opens itself (ZEMBO_COM<n> a path)
  Inherited,  ///< a descriptor the BBS passed ("fd:N")
  Rfc2217,    ///< a networked serial port ("rfc2217://HOST:PORT")
};

constexpr std::size_t kPortOutputSize = 4096;
constexpr std::size_t kPortInputSize = 2048;

/// The termios side of a device or an inherited descriptor.
struct TtyLine {
  bool is_tty = false;        ///< termios applies (an inherited socket or pipe has none)
  termios saved{};            ///< as found, put back on release
  termios current{};          ///< as set while the door runs
  int saved_flags = -1;       ///< file status flags as found
  bool modem_lines = true;    ///< the driver has modem-control lines (a pseudo-terminal has none)
  UucpLock lock;
  bool lent = false;          ///< the BBS that started the door holds the line's lock (file or flock)
  bool flocked = false;       ///< the door holds flock(2) on a device it opened, as picocom and others take
  bool made_exclusive = false;  ///< the door set TIOCEXCL (no further opens), and clears it on release
  CarrierWatch watch;         ///< the carrier waited for in TIOCMIWAIT, where the driver has it
};

struct LinuxPort {
  bool open = false;
  std::uint16_t number = 0;
  LinuxPortKind kind = LinuxPortKind::Tty;
  int fd = -1;
  bool lost = false;             ///< end of file, hang-up, EIO or EPIPE seen: no carrier from now on
  bool dtr = true;               ///< DTR as the door last set it
  bool tolerate = false;         ///< carrier loss made harmless
  std::uint8_t flow = 0;         ///< flow-control mask in force

  // Allocated when the port opens (kPortOutputSize and kPortInputSize
  // bytes), so the slots of the table no line uses take no memory.
  std::unique_ptr<std::uint8_t[]> out;  ///< gathered output, not yet handed to the line
  std::size_t out_len = 0;
  std::unique_ptr<std::uint8_t[]> in;   ///< received bytes not yet taken
  std::size_t in_pos = 0, in_len = 0;

  std::uint64_t refreshed_ms = 0;  ///< when the line's state was last read
  bool refresh_now = true;         ///< idle saw the line wake, or nothing was read yet
  bool carrier = true;             ///< from the last refresh
  bool driver_empty = true;        ///< nothing waits below us, from the last refresh

  TtyLine tty;
  Rfc2217Line rfc;
};

/// A form of line: what the port table asks of the line under it. Each
/// form gives one table; the port table calls the one of the port's kind.
struct LineForm {
  /// Bytes the line took (0 when it has no room now), -1 when it is lost.
  long (*write)(LinuxPort* p, const std::uint8_t* data, std::size_t size);
  /// Bytes read (0 when none wait), -1 when the line is lost.
  long (*read)(LinuxPort* p, std::uint8_t* data, std::size_t size);
  /// Reads carrier and the driver's queue into the record.
  void (*query)(LinuxPort* p);
  void (*set_dtr)(LinuxPort* p, bool raised);
  void (*purge_output)(LinuxPort* p);
  void (*purge_input)(LinuxPort* p);
  void (*set_flow)(LinuxPort* p, std::uint8_t mask);
  /// Carrier loss made harmless, or harmful again.
  void (*tolerate)(LinuxPort* p, bool tolerate);
  /// Lets go of the line (closing only what the door opened itself). Safe
  /// in a signal handler.
  void (*release)(LinuxPort* p);
};

// The termios form (Tty and Inherited). The openings return false when the
// line cannot be had, or turns out to be lost. On release the settings go
// back exactly as found, HUPCL included, except on a device the door opened
// whose close could be the last (closing_may_hang_up): there HUPCL is
// cleared first, so that the door's close does not hang up the caller the
// BBS takes back.
const LineForm& tty_line_form();
/// A refused device leaves why (serial_init's) where it has a reason.
bool tty_open_device(LinuxPort* p, const char* path, IoStatus* why);
bool tty_adopt_fd(LinuxPort* p, int fd);
/// The descriptor that wakes idle when the carrier changes, or -1 when the
/// carrier must be looked at every few tens of milliseconds instead.
int tty_carrier_fd(const LinuxPort* p);
/// After idle saw tty_carrier_fd wake: takes the wake-up.
void tty_carrier_woke(LinuxPort* p);
/// True when a descriptor of this process other than fd and also_ours has
/// the character device fd is on open (the BBS handed it over as well, the
/// port is open twice). Safe in a signal handler.
bool door_holds_line_elsewhere(int fd, int also_ours);
/// Whether the door's close of its own device could be the last one on a
/// line that hangs up at it (HUPCL): not when someone the door knows of
/// holds it too (the BBS that lent it, the session whose controlling
/// terminal it is, another descriptor of the door's) and not on a
/// pseudo-terminal, which has no DTR. Found from what the door knows, in
/// constant time: no other process is looked into. Safe in a signal handler.
bool closing_may_hang_up(const LinuxPort* p, int also_ours);

// The RFC 2217 form, with the same contracts. rfc2217_open takes HOST:PORT.
// Nothing on the far side of a network ends the door, so carrier loss needs
// no tolerating there.
const LineForm& rfc2217_line_form();
bool rfc2217_open(LinuxPort* p, const char* host_port);
/// Bytes of memory the connection holds beyond the port's record: its queues
/// to and from the server and a sub-negotiation being read.
std::size_t rfc2217_held_bytes(const LinuxPort* p);

/// What ZEMBO_COM<n> says for port number (COM n is port n - 1), or the
/// default device; "" for COM0, which names no port.
void port_setting(std::uint16_t number, char* value, std::size_t size);
/// "fd:N" gives N; anything else -1.
int inherited_fd(const char* value);
/// The setting names a networked port ("rfc2217://HOST:PORT").
bool is_rfc2217(const char* value);

/// True when the descriptor and fd refer to the same line (the same
/// character device, or the same open file for anything else).
bool same_line(int a, int b);
bool same_line_as_path(int fd, const char* path);

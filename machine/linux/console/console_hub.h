// What the parts of the node's console socket share (console_socket.h is
// what the rest of the machine calls): the one hub record, its listening
// socket and its attached consoles, and the routines each part offers the
// others. console_offer.cpp makes and removes the socket,
// console_listener.cpp decides which connections are taken,
// console_socket.cpp serves the consoles taken, and console_hub.cpp fits
// them all into idle's waits.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/console.h"
#include "machine/linux/console/console_socket.h"
#include "machine/linux/terminal/key_decoder.h"

namespace console_hub {

constexpr int kMaxConsoles = kMaxAttachedConsoles;
/// What may wait for one console: a dozen whole screens.
constexpr std::size_t kMaxQueued = 64 * 1024;
/// What is read from one console at a time.
constexpr std::size_t kReadChunk = 512;
/// A console that leaves what it was sent unread for this long is closed,
/// whether it fell behind or sits on a screenful: it frees its slot.
constexpr std::uint64_t kUnreadLimitMs = 60000;
/// Connections taken at once, and one more each gap after that: a console
/// attaching at once, a connect loop costing the door a few a second.
constexpr int kConnectionBurst = 8;
constexpr std::uint64_t kConnectionGapMs = 250;
/// Out of descriptors with none in reserve, the socket is left unwatched
/// this long before accepting is tried again.
constexpr std::uint64_t kNoDescriptorPauseMs = 1000;

struct AttachedConsole {
  int fd = -1;
  KeyDecoder decoder;
  std::uint64_t last_byte_ms = 0;  ///< when its open key sequence last grew
  /// The screen as sent, rows of cells: allocated when a console attaches,
  /// so the slots no console uses take no memory.
  std::unique_ptr<ConsoleCell[][kConsoleColumns]> sent;
  int sent_x = 0, sent_y = 0;
  bool sent_valid = false;  ///< sent holds what it was sent; false: the whole screen is owed
  std::string out;          ///< bytes on their way, from out_done on
  std::size_t out_done = 0;
  bool behind = false;      ///< too much waited: nothing more until out is read
  bool unread = false;             ///< it leaves bytes unread, reading none since unread_since
  std::uint64_t unread_since = 0;
  int unread_seen = 0;             ///< what it left in the socket then (bytes, as the kernel counts them)
};

// The one hub: the node's socket and every console attached to it.
struct ConsoleSocket {
  int listen_fd = -1;
  int spare_fd = -1;  ///< a descriptor held back for accepting when none is left
  int tokens = kConnectionBurst;        ///< connections that may be taken now
  std::uint64_t tokens_at = 0;          ///< when tokens was last filled up
  std::uint64_t listen_again_at = 0;    ///< out of descriptors: not watched until then
  char path[sizeof(sockaddr_un::sun_path)] = {};  ///< kept as plain bytes for the signal path
  int node = 0;
  ConsoleDescriber describe = nullptr;
  bool group_set = false;
  gid_t group = 0;
  AttachedConsole consoles[kMaxConsoles];
  int attached = 0;
  std::string notice;  ///< what the sysop should know about the offer ("" when nothing)
};

extern ConsoleSocket hub;

/// A warning in the door's log.
void warn(const std::string& sentence);

// The consoles attached (console_socket.cpp).

/// Takes fd into the free slot c: the console is sent who the door is and
/// the whole screen.
void greet(AttachedConsole* c, int fd);
/// Closes c and frees its slot.
void drop(AttachedConsole* c);
/// With no console attached, the consoles leave the console model's viewers.
void detach_if_last();
/// Hands over what waits, as much as the console takes now. False when the
/// console was dropped.
bool send_waiting(AttachedConsole* c);
/// Reads one console's keys; false when it was dropped.
bool read_keys(AttachedConsole* c);
/// Closes the consoles that have left what they were sent unread too long.
void look_at_readers();
/// Cuts off the key sequences left open too long.
void expire_sequences();

// The listener (console_listener.cpp).

/// True when the listening socket is to be watched now.
bool listening_now(std::uint64_t now);
/// Keeps a descriptor in reserve for turning a connection away.
void hold_spare();
/// Takes the connections waiting, as many as may be taken now.
void accept_connections();

// The offer (console_offer.cpp).

/// Closes the socket and every console and removes the socket's name. Runs
/// on every way out, signal handlers included: nothing here allocates.
void remove_socket();

}  // namespace console_hub

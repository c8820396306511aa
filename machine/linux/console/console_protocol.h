// What a running door and zembo-console say to each other over the node's
// Unix stream socket, and where the sockets live. Both ends link this, so the
// framing and the directory rules are written once.
//
// The door sends the console model itself, not terminal bytes: each
// zembo-console draws it with a renderer of its own, so every sysop's TERM,
// size and locale apply. From the door, messages of a type byte, a length
// of two bytes (high byte first) and that many payload bytes:
//   'I'  who the door is: "NODE\tPID\tCALLER\tMINUTES\tACTIVITY" (the
//        caller's name with every control byte as '?'); always the first
//        message of an allowed connection.
//   'E'  a refusal, in the sysop's words; the door then closes the socket.
//   'R'  one row of the 80 x 25 screen: the row (1-25), then 80 cells as
//        character (CP437) and attribute byte pairs.
//   'C'  the cursor: column (1-80) and row (1-25).
//   'F'  the end of a frame: what came since the last one is to be shown.
// After 'I' the door sends the whole screen as one frame, then each frame
// with the rows that changed since the last one this console was sent.
// A console that falls behind gets nothing more until it has read what is
// on its way, and then the whole screen again.
//
// From zembo-console: the sysop's key bytes, as a UTF-8 terminal sends them
// (an Alt key as ESC and the key), nothing else; the door decodes them with
// a key decoder of that console's own into the one keyboard queue. Ctrl-]
// never reaches the door: it detaches the console.
//
// The directory: ZEMBO_CONSOLE_DIR when set; else $XDG_RUNTIME_DIR/zembo
// when XDG_RUNTIME_DIR is set; else /run/zembo when /run/zembo or /run is
// writable; else /tmp/zembo-<uid>. The sockets are node<N>.sock, or
// node<N>-<pid>.sock when another live door holds the first name.
//
// Whom each end trusts, checked by both with the routines below: the
// directory is a directory (not a link), belongs to the user who checks it
// or to root, and nobody else may write it (its group only when that is
// the console group). The door lets in a console of its own user, root,
// or a member of the console group; zembo-console talks only to a door
// that is the directory's owner or root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/console.h"

namespace console_protocol {

constexpr char kInfo = 'I';
constexpr char kRefusal = 'E';
constexpr char kRow = 'R';
constexpr char kCursor = 'C';
constexpr char kFrameEnd = 'F';

/// The largest payload either end accepts; a longer one is a broken stream.
constexpr std::size_t kMaxPayload = 1024;
constexpr std::size_t kRowPayload = 1 + 2 * kConsoleColumns;

/// The detach key (Ctrl-]).
constexpr std::uint8_t kDetachKey = 0x1D;

/// Appends one message to out.
void append_message(std::string* out, char type, std::string_view payload);
/// Appends row (1-25) of model as a row message.
void append_row(std::string* out, const ConsoleModel& model, int row);
/// Appends the cursor message for model.
void append_cursor(std::string* out, const ConsoleModel& model);

/// Collects a byte stream into messages.
struct Reader {
  std::string buffer;
  bool broken = false;  ///< a message was longer than kMaxPayload, or of no known type
};

struct Message {
  char type = 0;
  std::string payload;
};

/// Adds received bytes.
void reader_feed(Reader* r, const char* data, std::size_t size);
/// Takes the next whole message; false when none is complete (or the
/// stream is broken).
bool reader_next(Reader* r, Message* m);

/// Applies a row or cursor message to model; false for a malformed one
/// (which changes nothing).
bool apply(ConsoleModel* model, const Message& m);

/// Who a door is, as its 'I' message tells it.
struct DoorInfo {
  int node = 0;
  long pid = 0;
  std::string caller;
  int minutes = 0;
  std::string activity;
};
std::string info_payload(const DoorInfo& info);
bool parse_info(std::string_view payload, DoorInfo* info);

/// The directory the sockets live in, by the rules above (not checked).
std::string socket_directory();
/// "node<N>.sock", or "node<N>-<pid>.sock" for pid above 0.
std::string socket_name(int node, long pid);
/// True for a name socket_name makes; fills node.
bool parse_socket_name(std::string_view name, int* node);

/// The console group ZEMBO_CONSOLE_GROUP names, by name or number.
struct ConsoleGroup {
  bool set = false;
  gid_t gid = 0;
  std::string name;     ///< as the setting gives it
  std::string problem;  ///< why it cannot be used ("" when it can, or is unset)
};
ConsoleGroup console_group();

/// Why the directory dir (its lstat in st) is not to be trusted by user
/// who, "" when it is: not a directory (a link is none), belonging to
/// anyone but who or root (or, with foreign_owner_in_group, to a user who
/// gave it to the console group), or writable by others, or by its group
/// unless that is the console group.
std::string directory_problem(const struct stat& st, uid_t who, const ConsoleGroup& group,
                              bool foreign_owner_in_group = false);

/// True when the process at the other end of a connection was running as
/// uid (or as root) when it made it; the group it ran in counts for nothing.
bool peer_is(uid_t peer_uid, uid_t uid);

}  // namespace console_protocol

// The console socket's messages and directory rules, shared by the door and
// zembo-console.

#include "machine/linux/console/console_protocol.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace console_protocol {

namespace {

// reader_next asks this before it waits for a payload, so a type missing here breaks the whole
// stream instead of being skipped; a new message type must be added.
bool known_type(char type) {
  return type == kInfo || type == kRefusal || type == kRow || type == kCursor || type == kFrameEnd;
}

template <typename Number>
bool parse_number(std::string_view text, Number* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The end check turns away trailing text: "12x" parses as 12 but stops before the x. By then 12
  // is already in *value, so callers must not use it after false.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void append_message(std::string* out, char type, std::string_view payload) {
  // Cutting here keeps each message within what reader_next accepts; a longer one would mark the
  // peer's Reader broken.
  if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
  out->push_back(type);
  // High byte first: a payload of 161 bytes goes out as 0x00 0xA1, one of 1024 as 0x04 0x00.
  out->push_back(static_cast<char>(payload.size() >> 8));
  out->push_back(static_cast<char>(payload.size() & 0xFF));
  out->append(payload.data(), payload.size());
}

void append_row(std::string* out, const ConsoleModel& model, int row) {
  char payload[kRowPayload];
  payload[0] = static_cast<char>(row);
  // One pointer serves the whole row, which relies on a row's cells lying side by side in the
  // model.
  const ConsoleCell* cells = &model.cell(row, 1);
  for (int col = 0; col < kConsoleColumns; ++col) {
    payload[1 + 2 * col] = static_cast<char>(cells[col].ch);
    payload[2 + 2 * col] = static_cast<char>(cells[col].attr);
  }
  append_message(out, kRow, std::string_view(payload, sizeof payload));
}

void append_cursor(std::string* out, const ConsoleModel& model) {
  char payload[2] = {static_cast<char>(model.cursor_x), static_cast<char>(model.cursor_y)};
  append_message(out, kCursor, std::string_view(payload, 2));
}

void reader_feed(Reader* r, const char* data, std::size_t size) {
  if (!r->broken) r->buffer.append(data, size);
}

bool reader_next(Reader* r, Message* m) {
  if (r->broken || r->buffer.size() < 3) return false;
  char type = r->buffer[0];
  // The casts through uint8_t matter where char is signed: 0xA1 would otherwise widen to a huge
  // size.
  std::size_t size = (static_cast<std::size_t>(static_cast<std::uint8_t>(r->buffer[1])) << 8) |
                     static_cast<std::uint8_t>(r->buffer[2]);
  // Judged from the header alone, before the payload arrives. Nothing in the stream marks where a
  // message starts, so there is no way to resynchronise and broken stays set.
  if (!known_type(type) || size > kMaxPayload) {
    r->broken = true;
    r->buffer.clear();
    return false;
  }
  // The header stays in the buffer, so the next call after more bytes reads it again.
  if (r->buffer.size() < 3 + size) return false;
  m->type = type;
  m->payload.assign(r->buffer, 3, size);
  r->buffer.erase(0, 3 + size);
  return true;
}

bool apply(ConsoleModel* model, const Message& m) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(m.payload.data());
  if (m.type == kRow) {
    // The size test comes first because p[0] may only be read when the payload has bytes; all
    // checks precede the first write to the model.
    if (m.payload.size() != kRowPayload || p[0] < 1 || p[0] > kConsoleRows) return false;
    ConsoleCell* cells = &model->cell(p[0], 1);
    for (int col = 0; col < kConsoleColumns; ++col) cells[col] = ConsoleCell{p[1 + 2 * col], p[2 + 2 * col]};
    return true;
  }
  if (m.type == kCursor) {
    if (m.payload.size() != 2 || p[0] < 1 || p[0] > kConsoleColumns || p[1] < 1 || p[1] > kConsoleRows)
      return false;
    model->cursor_x = p[0];
    model->cursor_y = p[1];
    return true;
  }
  // Info, refusal and frame-end messages land here too, so false does not by itself mean a
  // malformed message.
  return false;
}

std::string info_payload(const DoorInfo& info) {
  std::string caller;
  // Replacing control bytes also keeps a tab in the name from shifting the later fields. The
  // unsigned cast lets CP437 characters from 128 up through.
  for (char ch : info.caller) caller.push_back(static_cast<unsigned char>(ch) < 32 || ch == 127 ? '?' : ch);
  return std::to_string(info.node) + '\t' + std::to_string(info.pid) + '\t' + caller + '\t' +
         std::to_string(info.minutes) + '\t' + info.activity;
}

bool parse_info(std::string_view payload, DoorInfo* info) {
  std::string_view fields[5];
  for (int i = 0; i < 5; ++i) {
    std::size_t tab = payload.find('\t');
    // Four tabs are required; the fifth field runs to the end or to a further tab, and anything
    // after that is dropped.
    if (i < 4 && tab == std::string_view::npos) return false;
    fields[i] = payload.substr(0, tab);
    payload = tab == std::string_view::npos ? std::string_view() : payload.substr(tab + 1);
  }
  // Numbers go straight into info, so a failure can leave some of them changed while caller and
  // activity are untouched.
  if (!parse_number(fields[0], &info->node) || !parse_number(fields[1], &info->pid) ||
      !parse_number(fields[3], &info->minutes))
    return false;
  info->caller = fields[2];
  info->activity = fields[4];
  return true;
}

std::string socket_directory() {
  if (const char* dir = std::getenv("ZEMBO_CONSOLE_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/zembo";
  // Write access to /run is enough, since the zembo directory could then be made there.
  if (access("/run/zembo", W_OK | X_OK) == 0 || access("/run", W_OK | X_OK) == 0) return "/run/zembo";
  return "/tmp/zembo-" + std::to_string(geteuid());
}

std::string socket_name(int node, long pid) {
  std::string name = "node" + std::to_string(node);
  if (pid > 0) name += "-" + std::to_string(pid);
  return name + ".sock";
}

bool parse_socket_name(std::string_view name, int* node) {
  constexpr std::string_view kPrefix = "node", kSuffix = ".sock";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return false;
  std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // For "node3-4242.sock" the middle is "3-4242", digits is "3" and the pid text "4242"; without a
  // dash, digits is the whole middle.
  std::string_view digits = middle.substr(0, middle.find('-'));
  if (digits.size() < middle.size()) {
    long pid = 0;
    if (!parse_number(middle.substr(digits.size() + 1), &pid)) return false;
  }
  return parse_number(digits, node) && *node >= 0;
}

ConsoleGroup console_group() {
  ConsoleGroup g;
  const char* name = std::getenv("ZEMBO_CONSOLE_GROUP");
  if (!name || !*name) return g;
  g.name = name;
  // The name is tried first, so a group whose name consists of digits wins over the group with
  // that number.
  if (const group* found = getgrnam(name)) {
    g.gid = found->gr_gid;
  } else {
    long number = -1;
    if (!parse_number(std::string_view(name), &number) || number < 0 ||
        !getgrgid(static_cast<gid_t>(number))) {
      g.problem = "ZEMBO_CONSOLE_GROUP=" + g.name + " names no group";
      return g;
    }
    g.gid = static_cast<gid_t>(number);
  }
  g.set = true;
  return g;
}

std::string directory_problem(const struct stat& st, uid_t who, const ConsoleGroup& group,
                              bool foreign_owner_in_group) {
  // Without group.set, an unset group's default gid of 0 would match directories of root's group.
  bool of_the_group = group.set && st.st_gid == group.gid;
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != who && st.st_uid != 0 && !(foreign_owner_in_group && of_the_group))
    return "it belongs to uid " + std::to_string(st.st_uid);
  if (st.st_mode & S_IWOTH) return "it is writable by others";
  // With the console group as the directory's group, mode 0770 passes; with any other group it is
  // refused.
  if ((st.st_mode & S_IWGRP) && !of_the_group) return "it is writable by its group";
  return {};
}

bool peer_is(uid_t peer_uid, uid_t uid) { return peer_uid == uid || peer_uid == 0; }

}  // namespace console_protocol

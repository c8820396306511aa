// Building a board's drop files, configuration and validation lines from
// one record of named values.

#include "tools/board.h"

#include <cctype>
#include <charconv>
#include <fstream>

namespace {
// Turns a BoardCaller or a BoardConfig into file bytes. For the text files the board_*_lines
// functions put the values in line order and board_text joins them; the EXITINFO record is filled
// at fixed byte offsets instead. board_write picks the layout from the file's name. board_set goes
// the other way, from a key and its text into a field. No state is kept between calls, so
// overrides must be set in the record before it is written.
std::string port_line(const BoardCaller& c, std::string_view tail) {
  return "COM" + std::to_string(c.baud_rate == 0 ? 0 : c.com_port + 1) + std::string(tail);
}

/// The words of a name: before and after its first blank.
std::pair<std::string, std::string> first_and_last(const std::string& name) {
  std::size_t blank = name.find(' ');
  if (blank == std::string::npos) return {name, ""};
  return {name.substr(0, blank), name.substr(blank + 1)};
}

template <typename T>
bool set_number(T* field, std::string_view value) {
  unsigned long n = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole text has to be one decimal number, so "", "-1" and "12x" fail. T(~T(0)) is T's
  // largest value, 255 for node_number; the outer cast is needed because ~ works on int and would
  // give -1. "256" is refused instead of being stored as 0.
  if (error != std::errc() || end != value.data() + value.size() || n > static_cast<unsigned long>(T(~T(0))))
    return false;
  *field = static_cast<T>(n);
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

bool ends_with(const std::string& s, std::string_view tail) {
  // The length is compared first, since the subtraction would wrap for an s shorter than tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the CR LF pairs and the record's zero bytes as they are. If the open fails,
  // the write does nothing and good() gives false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}
}  // namespace

std::vector<std::string> board_door_sys_lines(const BoardCaller& c) {
  return {
      port_line(c, ":"), std::to_string(c.baud_rate), "8", std::to_string(c.node_number), "19200",
      "Y", "N", "Y", "N", c.user_name,                                                       // 6-10
      c.location, c.voice_phone, c.data_phone, "SECRET", std::to_string(c.security_level),   // 11-15
      "42", "12-20-26", std::to_string(c.time_left * 60), std::to_string(c.time_left),       // 16-19
      c.ansi ? "GR" : "NG", "24", "Y", "1,2,3", "2",                                         // 20-24
      "12-31-99", "1234", "Z", "17", "29", "300", "5000", "07-04-70",                        // 25-32
      "C:\\BBS\\", "C:\\BBS\\GEN\\", c.sysop_name, "Johnny", "04:30", "E", "A", "R",         // 33-40
      "7", "15", "12-10-26", "23:10", "22:00", "25", "4", "1024", "2048", "New caller",      // 41-50
      "9", "11",
  };
}

std::vector<std::string> board_dorinfo_lines(const BoardCaller& c) {
  auto [sysop_first, sysop_last] = first_and_last(c.sysop_name);
  auto [first, last] = first_and_last(c.user_name);
  return {c.bbs_name, sysop_first, sysop_last, port_line(c, ""), std::to_string(c.baud_rate) + " BAUD,N,8,1",
          "0", first, last, c.location, c.ansi ? "1" : "0", std::to_string(c.security_level),
          std::to_string(c.time_left)};
}

std::string board_exitinfo_record(const BoardCaller& c) {
  std::string r(2363, '\0');
  auto put_text = [&](std::size_t at, std::size_t capacity, const std::string& text) {
    // A length byte, then the text: "John Smith" puts 10 at byte 241 and its letters at 242 to
    // 251. Longer text is cut to capacity, and replacing equally many bytes keeps the record's
    // size, so later offsets stay true.
    std::size_t length = std::min(text.size(), capacity);
    r[at] = static_cast<char>(length);
    r.replace(at + 1, length, text.substr(0, length));
  };
  // Low byte first: 300 is stored as 2Ch, 01h.
  auto put_u16 = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  put_text(241, 35, c.user_name);
  put_text(277, 25, c.location);
  put_text(628, 15, c.data_phone);
  put_text(644, 15, c.voice_phone);
  r[675] = c.ansi ? 0x08 : 0;
  put_u16(691, c.security_level);
  put_u16(1293, c.time_left);  // the limit, none of it used
  r[2000] = 0x5A;
  return r;
}

std::vector<std::string> board_config_lines(const BoardConfig& c) {
  return {c.title, "", "", c.validated, c.callback, c.area_code, c.dial_prefix, c.modem_init};
}

std::string board_validation_line(std::string_view name, std::string_view number) {
  return std::string(name) + ", " + std::string(number) + "\r\n";
}

std::string board_text(const std::vector<std::string>& lines, std::string_view eol) {
  std::string out;
  for (const std::string& line : lines) out += line + std::string(eol);
  return out;
}

namespace {
/// A text value by its name.
template <typename Record>
struct TextName {
  std::string_view key;
  std::string Record::*field;
};

// Only string fields belong here; board_set handles the numbers and ansi by name. A string field
// without an entry cannot be set by key.
constexpr TextName<BoardCaller> kCallerTexts[] = {
    {"user_name", &BoardCaller::user_name},     {"location", &BoardCaller::location},
    {"voice_phone", &BoardCaller::voice_phone}, {"data_phone", &BoardCaller::data_phone},
    {"sysop_name", &BoardCaller::sysop_name},   {"bbs_name", &BoardCaller::bbs_name},
};
constexpr TextName<BoardConfig> kConfigTexts[] = {
    {"title", &BoardConfig::title},         {"validated", &BoardConfig::validated},
    {"callback", &BoardConfig::callback},   {"area_code", &BoardConfig::area_code},
    {"dial_prefix", &BoardConfig::dial_prefix}, {"modem_init", &BoardConfig::modem_init},
};

template <typename Record, std::size_t N>
bool set_text(Record* r, const TextName<Record> (&names)[N], std::string_view key, std::string_view value) {
  for (const TextName<Record>& n : names)
    if (n.key == key) {
      r->*n.field = value;
      return true;
    }
  return false;
}
}  // namespace

// Keys match exactly, case included. A refused value leaves the record as it was, because each
// path checks before it assigns.
bool board_set(BoardCaller* c, std::string_view key, std::string_view value) {
  if (key == "com_port") return set_number(&c->com_port, value);
  if (key == "baud_rate") return set_number(&c->baud_rate, value);
  if (key == "node_number") return set_number(&c->node_number, value);
  if (key == "time_left") return set_number(&c->time_left, value);
  if (key == "security_level") return set_number(&c->security_level, value);
  if (key == "ansi") {
    if (value != "Y" && value != "N") return false;
    c->ansi = value == "Y";
    return true;
  }
  return set_text(c, kCallerTexts, key, value);
}

bool board_set(BoardConfig* c, std::string_view key, std::string_view value) {
  return set_text(c, kConfigTexts, key, value);
}

std::string board_write(const std::string& dir, const std::string& name, const BoardCaller& caller,
                        const BoardConfig& config) {
  std::string path = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
  std::string kind = upper(name);
  bool written;
  // Only the end of the name counts. The DORINFO test compares the first 7 of the last 12
  // characters and leaves the other five open, so any node digit matches. For EXITINFO.BBS those
  // 12 characters are cut from path to put DORINFO1.DEF in the same directory, and only once the
  // first file was written.
  if (ends_with(kind, "DOOR.SYS"))
    written = write_file(path, board_text(board_door_sys_lines(caller)));
  else if (kind.size() >= 12 && kind.compare(kind.size() - 12, 7, "DORINFO") == 0)
    written = write_file(path, board_text(board_dorinfo_lines(caller)));
  else if (ends_with(kind, "EXITINFO.BBS"))
    written = write_file(path, board_exitinfo_record(caller)) &&
              write_file(path.substr(0, path.size() - 12) + "DORINFO1.DEF", board_text(board_dorinfo_lines(caller)));
  else
    written = write_file(path, board_text(board_config_lines(config)));
  return written ? path : std::string();
}

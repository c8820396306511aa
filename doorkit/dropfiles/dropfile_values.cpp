// The value rules all drop-file readers share: a port line such as "COM2:" and
// a line holding a number.

#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/text_file.h"

namespace {
// Without the cast, a character of 80h or above would be negative where char is signed, and would
// count as blank.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool parse_com_port(std::string_view line, std::uint16_t* port) {
  std::string_view s = trim_blanks(line);
  // Four characters at least, so one is left after "COM" is cut off and s.back() below has
  // something to read.
  if (s.size() < 4) return false;
  // Clearing bit 20h folds the case: "c" (63h) becomes "C" (43h).
  for (int i = 0; i < 3; ++i)
    if ((s[i] & ~0x20) != "COM"[i]) return false;
  s.remove_prefix(3);
  // The colon goes before the length is checked: "COM12:" leaves "12", while "COM:" leaves nothing
  // and is refused.
  if (s.back() == ':') s.remove_suffix(1);
  if (s.empty() || s.size() > 2 || !is_digit(s[0]) || !is_digit(s.back())) return false;
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  *port = static_cast<std::uint16_t>(n - 1);
  return true;
}

bool parse_line_number(std::string_view line, std::int32_t* value) {
  std::size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !is_blank(line[end])) ++end;
  if (start == end) {
    *value = 0;
    return true;
  }
  return parse_number_token(line.substr(start, end - start), value);
}

// The door's text files read line by line and number by number, each read
// checked, and written with checked writes.

#include "doorkit/files/text_file.h"

#include "machine/io_error.h"
#include "machine/machine.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;
constexpr std::size_t kReadAhead = 4096;
// The most of a text file that is read. The longest real drop file, a
// DOOR.SYS of 52 lines, is a few kilobytes, and a configuration eight lines;
// a reader that needs more than this (a runaway file, a line without an end)
// fails its read (error 100), so no file can make a read go on for ever and
// nothing is written back from a file that was read only in part.
constexpr std::uint64_t kMostTextBytes = 64 * 1024;
constexpr std::size_t kMaxNumberRun = 32;

[[noreturn]] void fail_on(TextFile& f, int error) {
  fail_checked_io(error, f.name.empty() ? "text file" : f.name.c_str());
}

// Makes sure a byte is waiting in the buffer, reading ahead as needed; false
// at the end of the data (the file's end, or a Ctrl-Z, which stays unread).
bool fill(TextFile& f) {
  if (!f.open) fail_on(f, kIoFileNotOpen);
  if (f.writing) fail_on(f, kIoNotOpenForInput);
  if (f.at_end_of_data) return false;
  if (f.pos >= f.buffer.size()) {
    std::uint64_t left = kMostTextBytes - f.taken;
    // One byte past the limit tells a file that ends there from one that
    // goes on.
    std::size_t want = left < kReadAhead ? static_cast<std::size_t>(left) + 1 : kReadAhead;
    f.buffer.resize(want);
    std::size_t got = 0;
    int error = files_read(&f.file, f.buffer.data(), want, &got);
    f.buffer.resize(got);
    f.pos = 0;
    f.taken += got;
    if (error) fail_on(f, error);
    if (f.taken > kMostTextBytes) fail_on(f, kIoReadPastEnd);
    if (got == 0) {
      f.at_end_of_data = true;
      return false;
    }
  }
  if (f.buffer[f.pos] == kCtrlZ) {
    f.at_end_of_data = true;
    return false;
  }
  return true;
}

char peek(TextFile& f) { return f.buffer[f.pos]; }

// After a CR, one LF belongs to the same line end.
void take_line_end(TextFile& f) {
  char end = peek(f);
  ++f.pos;
  if (end == kCr && fill(f) && peek(f) == kLf) ++f.pos;
}

bool is_line_end(char c) { return c == kCr || c == kLf; }

bool is_hex_digit(char c, std::uint32_t* digit) {
  if (c >= '0' && c <= '9') *digit = static_cast<std::uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f') *digit = static_cast<std::uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *digit = static_cast<std::uint32_t>(c - 'A' + 10);
  else return false;
  return true;
}

void write_checked(TextFile& f, std::string_view bytes) {
  if (!f.open) fail_on(f, kIoFileNotOpen);
  if (!f.writing) fail_on(f, kIoNotOpenForOutput);
  if (bytes.empty()) return;
  if (int error = files_write(&f.file, bytes.data(), bytes.size())) fail_on(f, error);
}

}  // namespace

std::string text_read_line(TextFile& f, std::size_t max_length) {
  std::string line;
  while (fill(f) && !is_line_end(peek(f))) {
    if (line.size() < max_length) line.push_back(peek(f));
    ++f.pos;
  }
  if (fill(f)) take_line_end(f);
  return line;
}

std::int32_t text_read_number(TextFile& f) {
  while (fill(f) && static_cast<unsigned char>(peek(f)) <= 0x20) ++f.pos;
  std::string token;
  while (token.size() < kMaxNumberRun && fill(f) && static_cast<unsigned char>(peek(f)) > 0x20) {
    token.push_back(peek(f));
    ++f.pos;
  }
  if (token.empty()) return 0;  // the end of the data
  std::int32_t value = 0;
  if (!parse_number_token(token, &value)) fail_on(f, kIoInvalidNumber);
  return value;
}

void text_next_line(TextFile& f) {
  while (fill(f) && !is_line_end(peek(f))) ++f.pos;
  if (fill(f)) take_line_end(f);
}

bool text_at_end(TextFile& f) { return !fill(f); }

bool parse_number_token(std::string_view token, std::int32_t* value) {
  *value = 0;
  if (token.empty()) return false;
  std::uint32_t digit = 0;
  if (token[0] == '$') {
    if (token.size() == 1) return false;
    std::uint64_t n = 0;
    for (char c : token.substr(1)) {
      if (!is_hex_digit(c, &digit)) return false;
      n = n * 16 + digit;
      if (n > INT32_MAX) return false;
    }
    *value = static_cast<std::int32_t>(n);
    return true;
  }
  bool negative = token[0] == '-';
  if (token[0] == '+' || token[0] == '-') token.remove_prefix(1);
  if (token.empty()) return false;
  std::uint64_t n = 0;
  std::uint64_t limit = negative ? std::uint64_t{INT32_MAX} + 1 : std::uint64_t{INT32_MAX};
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > limit) return false;
  }
  *value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n)) : static_cast<std::int32_t>(n);
  return true;
}

void text_write(TextFile& f, std::string_view text) { write_checked(f, text); }

void text_write_line(TextFile& f, std::string_view text) {
  // The line and its end in one write, so no other writer lands between them.
  std::string line(text);
  line += "\r\n";
  write_checked(f, line);
}

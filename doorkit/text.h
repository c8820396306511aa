// Fixed-capacity texts of single-byte (code page 437) characters.
// Every text in the door's records is a Text<N>: it holds at most N characters,
// and storing a longer value keeps its first N. This one rule carries the
// truncation of every field, so no caller cuts a value by hand.
// Positions count from 1 where the door's logic speaks of positions (`at`,
// `piece`); `data()`/`size()` give the plain 0-based view for everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

template <std::size_t N>
struct Text {
  static_assert(N >= 1, "a text holds at least one character");
  using Length = std::conditional_t<(N < 256), std::uint8_t, std::uint16_t>;
  static constexpr std::size_t capacity = N;

  Length len = 0;
  char chars[N] = {};

  constexpr Text() = default;
  Text(std::string_view value) { assign(value); }  // NOLINT: texts convert freely
  Text(const char* value) { assign(std::string_view(value)); }  // NOLINT
  template <std::size_t M>
  Text(const Text<M>& other) { assign(other.view()); }  // NOLINT

  Text& operator=(std::string_view value) { assign(value); return *this; }
  Text& operator=(const char* value) { assign(std::string_view(value)); return *this; }
  template <std::size_t M>
  Text& operator=(const Text<M>& other) { assign(other.view()); return *this; }

  /// Stores the first N characters of value.
  void assign(std::string_view value) {
    len = static_cast<Length>(value.size() < N ? value.size() : N);
    if (len) std::memmove(chars, value.data(), len);
  }
  /// Appends as much of value as fits.
  void append(std::string_view value) {
    std::size_t room = N - len;
    std::size_t n = value.size() < room ? value.size() : room;
    if (n) std::memmove(chars + len, value.data(), n);
    len = static_cast<Length>(len + n);
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  /// Keeps the first n characters (no-op when the text is shorter).
  void truncate(std::size_t n) { if (n < len) len = static_cast<Length>(n); }

  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  const char* data() const { return chars; }
  std::string_view view() const { return std::string_view(chars, len); }
  std::string str() const { return std::string(chars, len); }
  operator std::string_view() const { return view(); }  // NOLINT

  /// Character at 1-based position pos as an unsigned byte; 0 past either end.
  std::uint8_t at(std::size_t pos) const {
    return pos >= 1 && pos <= len ? static_cast<std::uint8_t>(chars[pos - 1]) : 0;
  }
  /// The piece of count characters from 1-based position start: a start below 1
  /// counts as 1, and a piece that runs past the end is shorter.
  std::string_view piece(long start, long count) const {
    if (start < 1) start = 1;
    if (count <= 0 || static_cast<std::size_t>(start) > len) return {};
    std::size_t from = static_cast<std::size_t>(start - 1);
    std::size_t n = static_cast<std::size_t>(count);
    if (n > len - from) n = len - from;
    return std::string_view(chars + from, n);
  }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
};

/// The text with every byte "a" to "z" replaced by "A" to "Z"; every other
/// byte, accented CP437 letters included, stays. The length is unchanged.
std::string upper_case(std::string_view text);

/// The 1-based piece of text from start, count characters, with the same
/// rules as Text::piece, for plain strings.
std::string_view text_piece(std::string_view text, long start, long count);

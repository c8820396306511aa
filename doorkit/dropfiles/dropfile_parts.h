// Pieces the drop-file readers and writers share: the values that BBS
// packages write in more than one format (a COM port, a number on a line of
// its own), fitting a number into a narrower field, and the crash-safe
// replacement of a drop file's contents at write-back.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "doorkit/text.h"

/// The port named by a "COMn" line (n of one or two digits, an optional
/// colon, surrounding blanks and the case of "COM" ignored): n - 1 in 16
/// bits, so COM1 is 0 and COM0 is FFFFh. False for any other form.
bool parse_com_port(std::string_view line, std::uint16_t* port);

/// The port value for a line that names no port the door can use: FFFFh,
/// as COM0 gives, which a remote session cannot open and a local one never
/// touches.
constexpr std::uint16_t kNoComPort = 0xFFFF;

/// The number token of a line read by itself: bytes of 20h or below are
/// skipped, the token runs to the next such byte, and the rest of the line
/// is not looked at. False when the token is not a whole number; an empty
/// line gives 0 and true.
bool parse_line_number(std::string_view line, std::int32_t* value);

/// value brought into the range of the field type T: a value that does not
/// fit becomes the nearest one that does, so a 115200 connect rate stays a
/// remote call of 9600 bps or more (65535) and a negative count becomes 0.
template <typename T>
T clamp_to_field(std::int64_t value) {
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

/// The session fields a drop file's table of fields points at: texts of
/// the widths the session uses, and numbers.
template <typename T>
constexpr bool is_text_field =
    std::is_same_v<T, Text<80>*> || std::is_same_v<T, Text<20>*> || std::is_same_v<T, Text<10>*>;
template <typename T>
constexpr bool is_number_field =
    std::is_same_v<T, std::uint8_t*> || std::is_same_v<T, std::uint16_t*> || std::is_same_v<T, std::int32_t*>;

/// Replaces the contents of the existing file at path with contents, so
/// that at every moment the file holds either all of its old bytes or all
/// of the new ones: the new bytes go to a fresh file in the same directory,
/// which is flushed to the disk and then renamed over path, taking path's
/// permission bits (and its owner, where the process may set it). True when
/// the file now holds contents. On false nothing at path has changed and
/// no temporary file is left behind.
bool replace_file_contents(std::string_view path, std::string_view contents);

/// The path of a file named name in the directory dir (which is empty or
/// ends with its separator): dir + name when that file exists, otherwise
/// the first entry of dir whose upper-cased name equals name upper-cased,
/// otherwise dir + name.
std::string find_file_ignoring_case(std::string_view dir, std::string_view name);

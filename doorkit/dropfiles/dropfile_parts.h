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

/// Writes contents back over the existing drop file at path (or the file a
/// symbolic link there leads to), as far as the file's own permissions let
/// the door: never changing its owner, group or mode.
/// - Where a new file can carry the old owner and group (the door is root,
///   or owns the file and is in its group), it is replaced crash-safely: the
///   new bytes go to a fresh file in the same directory, which is flushed and
///   renamed over it, so the file always holds all of its old bytes or all
///   of the new ones.
/// - Otherwise, or when the directory takes no new file, it is rewritten in
///   place (open, write, cut, flush), which keeps the inode but is not
///   crash-safe.
/// False when the file can't be opened for writing (the door may not write
/// it, it is gone, it is not a regular file): nothing is written. True when
/// the file now holds contents. A failure after the file was opened (a full
/// disk, a file-size limit) ends the program with its run-time error, the
/// old bytes back in place and no temporary file left. Every failure is
/// told on the local console first. retry_open: the open waits out another
/// node's lock through the retry schedule.
bool replace_file_contents(std::string_view path, std::string_view contents, bool retry_open);

/// The path of a file named name in the directory dir (which is empty or
/// ends with its separator): dir + name when that file exists, otherwise
/// the first entry of dir whose upper-cased name equals name upper-cased,
/// otherwise dir + name.
std::string find_file_ignoring_case(std::string_view dir, std::string_view name);

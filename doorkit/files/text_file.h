// Reading and writing the door's text files (configuration, DORINFO, DOOR.SYS).
// A line ends at CR, CR LF or a lone LF; Ctrl-Z or the end of the data ends
// the data. Reads are checked: a failure ends the program with the run-time
// error report (error 106 for a run that is not a number). At most the first
// 64 KiB of a file are read: a read that needs more fails with error 100.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/files/shared_file.h"

/// The current line, at most max_length characters (a longer line is cut),
/// then goes on to the next line. At the end of the data: the empty text.
std::string text_read_line(TextFile& f, std::size_t max_length);

/// Skips every byte of 20h or below (line ends included), takes the run of
/// bytes above 20h (at most 32) as a whole number: decimal with an optional
/// sign, or "$" and hexadecimal, within the signed 32-bit range. At the end
/// of the data the value is 0. A run that is not such a number is error 106.
/// A longer run gives its first 32 bytes as the token. The rest of the line
/// is left for text_next_line.
std::int32_t text_read_number(TextFile& f);

/// Skips what is left of the current line and its line end.
void text_next_line(TextFile& f);

/// True once no data is left (end of file or Ctrl-Z).
bool text_at_end(TextFile& f);

/// The number token rule of text_read_number, on a token already cut out.
/// False when token is not such a number.
bool parse_number_token(std::string_view token, std::int32_t* value);

/// Checked writes, straight to the file (reading a file open for writing is
/// error 104, writing one open for reading 105).
void text_write(TextFile& f, std::string_view text);
void text_write_line(TextFile& f, std::string_view text);  ///< text, then CR LF

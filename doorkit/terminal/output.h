// Dual console output: every character the door shows goes to the local
// console first, then to the caller. The remote_ layer reaches the caller
// alone (control sequences); the door_ layer writes both sides. A line end
// is LF then CR.
#pragma once

#include <cstdint>
#include <string_view>

/// Runs the carrier watchdog; false while a caller with carrier has no room.
bool remote_output_ready();
void remote_put_char(std::uint8_t ch);
void remote_put_text(std::string_view text);
void remote_put_line(std::string_view text);
void door_put_char(std::uint8_t ch);
void door_put_text(std::string_view text);
void door_put_line(std::string_view text);
void door_blank_lines(std::uint8_t count);

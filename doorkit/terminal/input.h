// Input from the two keyboards, the caller's (through the serial driver) and
// the sysop's, and the line editor with its per-field filters. Every wait
// here keeps the carrier watchdog, the time limit and the sysop keys running.
#pragma once

#include <cstdint>

#include "doorkit/session.h"
#include "doorkit/text.h"

bool remote_char_waiting();
std::uint8_t remote_get_char();
bool key_waiting();
std::uint8_t door_get_key();
/// Reads a line of at most max_length (at most 80) characters in a field
/// painted in colour + 16, filtered by style; see the module for the rules.
Text<80> door_input_line(std::uint8_t max_length, std::uint8_t colour, InputStyle style);

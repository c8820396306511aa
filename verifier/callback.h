// The call-back dialogue: the menu in which the caller picks or types the
// number and confirms it twice, then the hang-up, the dial-back and the name
// check that raises his security level.
#pragma once

#include <string_view>

/// Returns only when the caller has confirmed a callable number twice;
/// callback_number then holds it. Quitting or refusing ends the process.
void run_callback_menu();

/// Hangs up, dials callback_number, checks the caller's name and writes the
/// new level back. Never returns: it ends with door_close.
[[noreturn]] void dial_back_and_verify();

/// Shows the modem's replies on the local screen, after a 500 ms wait.
void echo_modem_responses();

/// Notes a number for the call record: key "data" or "voice", the number as
/// given and as screened ("(416) 736-1234->416-736-1234").
void note_phone(std::string_view key, std::string_view given, std::string_view screened);

/// Two empty lines, "Aborting call back verifier...", 2.5 s, door_close.
[[noreturn]] void abort_callback();

/// Writes the drop file back, keeping the caller's own numbers where the
/// screening could only show "Error" or "Illegal".
void write_back_drop_file();

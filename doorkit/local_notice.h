// Lines for the sysop on the local screen alone: the operator's messages, and
// the start-up failure that ends the door with one before it is open. Both the
// start-up and the drop file's detection end the door here.
#pragma once

#include <string_view>

#include "doorkit/exit_codes.h"

/// Writes text and a line end on the local screen only (operator messages);
/// a failing write ends the program as checked output does.
void local_put_line(std::string_view text);
/// A start-up failure, before the door is open: the line (and a second one,
/// when given) on the local screen, a pause of 3000 ms to read it, and the
/// end of the process with code.
[[noreturn]] void fail_startup(DoorExitCode code, std::string_view line, std::string_view second_line = {});

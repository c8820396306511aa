// The call-back verifier's main line: the argument check, the run sequence
// from door start-up to the end of the process, and the common abort path.
#pragma once

#include "doorkit/text.h"

/// The number the caller chose for the call-back; empty at start.
extern Text<255> callback_number;
/// The name typed at the verification prompt.
extern Text<255> entered_name;
/// The last key accepted by the menu or by a yes/no question.
extern char menu_choice;
/// The caller's numbers as the drop file gave them or as he typed one,
/// before screening: what the write-back keeps when screening refused them.
extern Text<20> original_data_phone;
extern Text<20> original_voice_phone;

/// Resets the verifier's process-wide variables (tests start each run afresh).
void verifier_reset_state();

/// The whole run: argc/argv as main received them. Never returns; it ends
/// the process (status 1 for a wrong argument count).
[[noreturn]] void run_verifier(int argc, const char* const* argv);

// The verifier's settings: an eight-line text file named on the command line
// and read once, right after the door has opened, into `callback_config`.
// Lines 1 to 3 are ignored; then the validated and call-back security levels,
// the local area code, the dial prefix and the modem initialisation string.
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/text.h"

struct CallbackConfig {
  std::uint16_t validated_level = 0;  ///< line 4: the level after a matching name
  std::uint16_t callback_level = 0;   ///< line 5: the level once the call-back is dialled
  Text<255> local_area_code;          ///< line 6: put in front of 7-digit numbers
  Text<255> dial_prefix;              ///< line 7: between "ATD" and the number
  Text<255> modem_init;               ///< line 8: sent before each dialling pass
};

/// The process's one configuration; filled by load_configuration, read only
/// afterwards, cleared by verifier_reset_state.
extern CallbackConfig callback_config;

/// Fills callback_config from the file at path. Texts are kept exactly as
/// they stand (blanks included, at most 255 characters); a level is the low
/// 16 bits of the line's number, and the number may come from a later line
/// when its own is blank; fields past the end of the data are empty or 0.
/// A missing file shows "Cannot load configuration...." and closes the door
/// (status exit_code). A file that cannot be opened or read, or a level that
/// is not a whole number (106), ends the program with the run-time error
/// report. Returns only with the record filled.
void load_configuration(std::string_view path);

// Phone numbers as the verifier offers, dials and logs them: one North
// American form, AAA-EEE-NNNN, with the patterns it will never dial refused.
#pragma once

#include <string_view>

#include "doorkit/text.h"

/// Keeps the digits of phone, drops every leading 0 and 1, and forms what
/// is left: 10 digits as AAA-EEE-NNNN, 7 as the configured local area code
/// (exactly as configured), "-", EEE, "-", NNNN; any other count is "Error".
/// A formed number is "Illegal" when characters 2-3 are "00", 5-7 are "555"
/// or "976", 1-3 are "976", or character 5 is "0". These are fixed
/// positions: with a local area code not three characters long they fall
/// on whatever stands there. Reads callback_config.local_area_code only.
Text<255> screen_phone_number(std::string_view phone);

// The door's own exit codes, each with what it tells the BBS. The process
// status the BBS's batch file reads is a code's low 8 bits (1001 gives 233);
// a failed checked read or write ends with its I/O error number instead.
#pragma once

#include <cstdint>
#include <string_view>

enum DoorExitCode : std::uint16_t {
  kExitCarrierLost = 1001,      ///< the carrier watchdog found no carrier
  kExitNoDriver = 1002,         ///< the serial port could not be taken
  kExitDriverTooOld = 1003,     ///< the driver offers too few functions
  kExitNoDropFile = 1005,       ///< the drop file named does not exist
  kExitUnknownDropFile = 1006,  ///< the drop file's kind cannot be told
  kExitExitInfoFailed = 1008,   ///< EXITINFO.BBS was read but not rewritten
  kExitTimeUp = 1009,           ///< the caller's time ran out
  kExitSysopHungUp = 1010,      ///< the sysop pressed Alt-H
};

struct DoorExitMeaning {
  DoorExitCode code;
  std::string_view text;
};

/// Every code with its meaning, as the manual and the README give them.
inline constexpr DoorExitMeaning kDoorExitCodes[] = {
    {kExitCarrierLost, "carrier lost"},
    {kExitNoDriver, "serial port unavailable"},
    {kExitDriverTooOld, "serial driver too old"},
    {kExitNoDropFile, "drop file does not exist"},
    {kExitUnknownDropFile, "drop file of an unknown kind"},
    {kExitExitInfoFailed, "rewriting EXITINFO.BBS failed"},
    {kExitTimeUp, "time limit exceeded"},
    {kExitSysopHungUp, "the sysop hung up (Alt-H)"},
};

/// The meaning of one of the codes above; "" for any other code.
constexpr std::string_view door_exit_text(std::uint16_t code) {
  for (const DoorExitMeaning& m : kDoorExitCodes)
    if (m.code == code) return m.text;
  return {};
}

/// The process status a code ends with: its low 8 bits.
constexpr int door_exit_status(std::uint16_t code) { return code & 0xFF; }

// Boards for tests, benchmarks and the demonstration: the drop files a BBS
// writes for a caller (DOOR.SYS, DORINFOx.DEF, EXITINFO.BBS with the
// DORINFO1.DEF beside it), the verifier's eight-line configuration and the
// lines of ZEMBO.VAL, built from one record of named values. The C++ tests
// call these routines; shell and Python reach them through zembo-board.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The caller a drop file describes, named as the session's fields are. A
/// baud_rate of 0 is a local call, whose drop file names COM0.
struct BoardCaller {
  std::uint16_t com_port = 0;  ///< 0 = COM1, 1 = COM2, ...
  std::uint16_t baud_rate = 2400;
  std::uint8_t node_number = 1;
  std::string user_name = "John Smith";
  std::uint16_t time_left = 60;  ///< minutes
  bool ansi = true;
  std::string location = "Toronto, ON";
  std::string voice_phone = "(416) 555-1234";
  std::string data_phone = "(416) 736-1234";
  std::uint16_t security_level = 5;
  std::string sysop_name = "The Sysop";
  std::string bbs_name = "ZEMBO TEST BBS";  ///< DORINFO line 1
};

/// The verifier's configuration file, line by line (lines 2 and 3 empty).
struct BoardConfig {
  std::string title = "ZEMBO";  ///< line 1, never read
  std::string validated = "20";
  std::string callback = "10";
  std::string area_code = "416";
  std::string dial_prefix = "T";
  std::string modem_init = "ATZ";
};

/// The 52 lines of a DOOR.SYS for c. Every line the caller's values leave
/// open holds a value of its own, so a line read into the wrong field shows.
std::vector<std::string> board_door_sys_lines(const BoardCaller& c = {});
/// The 12 lines of a DORINFOx.DEF for c (the caller's name split at its
/// first blank, as the sysop's is).
std::vector<std::string> board_dorinfo_lines(const BoardCaller& c = {});
/// A 2363-byte EXITINFO.BBS record for c: the caller's fields at their
/// places, zeros elsewhere but for byte 2000, which holds 5Ah (the door does
/// not own it, so it must come back as it was).
std::string board_exitinfo_record(const BoardCaller& c = {});
/// The eight lines of the configuration file.
std::vector<std::string> board_config_lines(const BoardConfig& c = {});
/// The line the verifier adds to ZEMBO.VAL for a caller it verified.
std::string board_validation_line(std::string_view name, std::string_view number);

/// lines joined, each followed by eol.
std::string board_text(const std::vector<std::string>& lines, std::string_view eol = "\r\n");

/// Named overrides: sets the value called key (a field name above) from
/// its text; false for an unknown key or a value that is not of its kind
/// (a number, or Y/N for ansi).
bool board_set(BoardCaller* c, std::string_view key, std::string_view value);
bool board_set(BoardConfig* c, std::string_view key, std::string_view value);

/// Writes the drop file name (DOOR.SYS, DORINFOx.DEF or EXITINFO.BBS, in
/// any case; an EXITINFO.BBS gets its DORINFO1.DEF beside it) or, for any
/// other name, the configuration file into dir; returns its path, "" when
/// it could not be written.
std::string board_write(const std::string& dir, const std::string& name, const BoardCaller& caller = {},
                        const BoardConfig& config = {});

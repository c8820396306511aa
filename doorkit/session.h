// The door's one record of state: the serial line, the caller as the BBS
// described him in the drop file, the door's own flags and its exit code.
// There is exactly one, `door`, for the whole process; every kit routine and
// the verifier reach it directly. `door_init_defaults` runs before anything
// else; a drop-file reader fills the caller's fields; a few fields change while
// the door runs; the drop-file writers store the fields back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "doorkit/text.h"

enum class GraphicsMode : std::uint8_t { Ascii = 1, Ansi = 2 };
enum class DropFileKind : std::uint8_t { None = 0, Dorinfo = 1, DoorSys = 2, ExitInfo = 3 };
enum class InputStyle : std::uint8_t {
  Plain = 0, Password = 1, Lower = 2, Upper = 3, ProperName = 4,
  Digits = 5, Letters = 6, Phone = 7, Capitalised = 8,
};

/// Longest drop-file path the door keeps (Linux paths are far longer than DOS ones).
constexpr std::size_t kMaxPath = 4096;

/// Number of lines of a DOOR.SYS.
constexpr int kDoorSysLines = 52;

/// A DOOR.SYS's lines as read, kept for its write-back, which rebuilds only
/// the lines the door owns and puts every other line back as it was.
struct DoorSysRead {
  bool held = false;        ///< a DOOR.SYS was read
  bool port_named = false;  ///< line 1 named a COM port, so it is rebuilt
  std::array<std::string, kDoorSysLines> lines;
  std::array<bool, kDoorSysLines> present{};  ///< false for a line past the file's end
};

/// The DOS open mode of record (non-text) files: read/write access (2) in
/// bits 0-2, deny-none sharing (4) in bits 4-6.
constexpr std::uint8_t kRecordFileReadWriteDenyNone = 0x42;

/// Fields in their declared order. Comments name the drop-file places each
/// field travels between; fields without one are the door's own.
struct DoorSession {
  std::uint16_t com_port = 0;          ///< 0 = COM1, 1 = COM2, ... (DORINFO 4, DOOR.SYS 1)
  std::uint16_t baud_rate = 0;         ///< connect rate; 0 = local session (DORINFO 5, DOOR.SYS 2)
  Text<11> status_label;               ///< label field of the status line; nothing sets it
  Text<35> door_name;                  ///< title of the door, centred in the status line
  DropFileKind drop_file_kind = DropFileKind::None;
  bool chat_allowed = false;           ///< the sysop's chat key is honoured
  bool time_limit_enforced = false;    ///< running out of time ends the door
  bool carrier_check_suspended = false;///< a missing carrier is tolerated
  Text<80> sysop_name;                 ///< DORINFO 2+3, DOOR.SYS 35
  std::uint16_t dte_rate = 0;          ///< DOOR.SYS 5
  char screen_display_flag = 0;        ///< DOOR.SYS 6
  char printer_flag = 0;               ///< DOOR.SYS 7
  char page_bell_flag = 0;             ///< DOOR.SYS 8
  char caller_alarm_flag = 0;          ///< DOOR.SYS 9
  char error_correcting_flag = 0;      ///< DOOR.SYS 38
  char record_locking_flag = 0;        ///< DOOR.SYS 40
  Text<80> main_directory;             ///< DOOR.SYS 33
  Text<80> general_directory;          ///< DOOR.SYS 34
  Text<10> event_time;                 ///< DOOR.SYS 37
  std::uint8_t default_colour = 0;     ///< DOOR.SYS 41
  Text<80> user_name;                  ///< DORINFO 7+8, EXITINFO 241, DOOR.SYS 10
  Text<80> alias_name;                 ///< EXITINFO 507, DOOR.SYS 36
  Text<80> location;                   ///< DORINFO 9, EXITINFO 277, DOOR.SYS 11
  Text<80> user_comment;               ///< EXITINFO 543, DOOR.SYS 50
  Text<20> data_phone;                 ///< EXITINFO 628, DOOR.SYS 13
  Text<20> voice_phone;                ///< EXITINFO 644, DOOR.SYS 12
  Text<20> password;                   ///< DOOR.SYS 14
  std::int32_t uploads = 0;            ///< EXITINFO 701, DOOR.SYS 28
  std::int32_t upload_kbytes = 0;      ///< EXITINFO 709, DOOR.SYS 48
  std::int32_t downloads = 0;          ///< EXITINFO 705, DOOR.SYS 29
  std::int32_t download_kbytes = 0;    ///< EXITINFO 713, DOOR.SYS 49
  std::int32_t files_today = 0;        ///< DOOR.SYS 47
  std::int32_t download_kbytes_today = 0; ///< EXITINFO 717, DOOR.SYS 30
  std::int32_t download_kbytes_limit = 0; ///< EXITINFO 1305, DOOR.SYS 31
  std::int32_t files_limit = 0;        ///< DOOR.SYS 46
  std::int32_t user_record_number = 0; ///< EXITINFO 1299, DOOR.SYS 26
  GraphicsMode graphics_mode = GraphicsMode::Ansi; ///< DORINFO 10, EXITINFO 675 bit 3, DOOR.SYS 20
  std::uint8_t node_number = 0;        ///< DOOR.SYS 4
  std::uint8_t data_bits = 0;          ///< DOOR.SYS 3
  std::uint8_t screen_length = 0;      ///< EXITINFO 723, DOOR.SYS 21
  std::array<std::uint8_t, 4> user_flags{}; ///< flags 1 to 4 at [0] to [3]; EXITINFO 677-680
  char default_protocol = 0;           ///< EXITINFO 1198, DOOR.SYS 27
  char expert_flag = 0;                ///< DOOR.SYS 22
  char ansi_in_ng_flag = 0;            ///< DOOR.SYS 39
  std::uint16_t messages_posted = 0;   ///< EXITINFO 689, DOOR.SYS 52
  std::uint16_t times_on = 0;          ///< EXITINFO 697, DOOR.SYS 16
  std::uint16_t security_level = 0;    ///< DORINFO 11, EXITINFO 691, DOOR.SYS 15
  std::uint16_t time_left = 0;         ///< minutes left; DORINFO 12, EXITINFO 1293-1318, DOOR.SYS 19
  std::uint16_t time_limit = 0;        ///< minutes allowed; EXITINFO 1293
  std::uint16_t time_credit = 0;       ///< DOOR.SYS 42
  Text<10> call_time;                  ///< EXITINFO 1278, DOOR.SYS 44
  Text<10> call_date;                  ///< EXITINFO 1284
  Text<10> last_call_date;             ///< EXITINFO 666, DOOR.SYS 17
  Text<10> last_call_time;             ///< EXITINFO 660, DOOR.SYS 45
  Text<10> new_files_scan_date;        ///< DOOR.SYS 43
  Text<10> expiry_date;                ///< EXITINFO 1146, DOOR.SYS 25
  Text<10> birth_date;                 ///< EXITINFO 1137, DOOR.SYS 32
  Text<80> current_conference;         ///< DOOR.SYS 24
  Text<80> conferences;                ///< DOOR.SYS 23
  std::uint16_t doors_opened = 0;      ///< DOOR.SYS 51
  std::uint16_t exit_code = 0;         ///< status the door ends with
  std::uint16_t last_minute = 0;       ///< minute of the hour at the last tick; >59 forces a tick
  std::uint8_t fossil_max_function = 0;///< highest serial-driver function, from init
  std::uint8_t fossil_revision = 0;    ///< serial-driver revision, from init
  std::uint16_t break_flag = 0;        ///< handed to the driver at init; never consulted
  Text<2> tasker_tag;                  ///< "DS", or "DV" under a DESQview-like multitasker
  Text<60> status_prefix;              ///< left 56 columns of the status line
  Text<kMaxPath> drop_file_path;       ///< path of the drop file as the BBS gave it
  DoorSysRead door_sys_read;           ///< the DOOR.SYS as read, for its write-back
  /// Open mode for record files; the shared-file routines read it.
  std::uint8_t record_file_mode = kRecordFileReadWriteDenyNone;
};

/// The door's one session record.
extern DoorSession door;

/// Sets the start-up defaults: record-file mode 42h, local Ansi session for an
/// "Unknown" caller, exit code 0, flags, the current minute, the tasker tag.
void door_init_defaults();

/// Sets tasker_tag. No DOS multitasker exists on Linux, so it is always "DS".
void detect_multitasker();

/// The minute of the hour (0 to 59) of the local clock.
std::uint16_t current_minute();

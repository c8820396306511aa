// DOOR.SYS: 52 lines, one value each, read at start-up and written back.
// Each line is read by itself, so a short or malformed line never puts the
// rest of the file out of step. The line text is kept as read beside the
// parsed fields: the write-back rebuilds only the lines the door owns and
// puts every other line back exactly as it was, even where its value did
// not fit the field it was read into.
#include <array>
#include <string>
#include <type_traits>
#include <variant>

#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/files/text_file.h"
#include "doorkit/session.h"
#include "machine/io_error.h"
#include "machine/machine.h"

namespace {
constexpr int kLines = kDoorSysLines;

// Lines whose value the door derives rather than stores as read.
struct PortLine {};      ///< line 1, "COMn:"
struct SecondsLine {};   ///< line 18, seconds left: minutes left x 60
struct GraphicsLine {};  ///< line 20, "GR" or "NG"

using LineField = std::variant<PortLine, SecondsLine, GraphicsLine, Text<80>*, Text<20>*, Text<10>*,
                               std::uint8_t*, std::uint16_t*, std::int32_t*, char*>;

struct LineSpec {
  LineField field;
  bool owned;  ///< written from the door's field, not as read
};

/// The 52 lines in order. The door owns the port, the phones (which the
/// verifier normalises), the security level (which it raises), the time
/// (which the clock and the sysop change) and the graphics line.
const std::array<LineSpec, kLines>& line_specs() {
  static const std::array<LineSpec, kLines> specs = {{
      {PortLine{}, true},                     // 1
      {&door.baud_rate, false},               // 2
      {&door.data_bits, false},               // 3
      {&door.node_number, false},             // 4
      {&door.dte_rate, false},                // 5
      {&door.screen_display_flag, false},     // 6
      {&door.printer_flag, false},            // 7
      {&door.page_bell_flag, false},          // 8
      {&door.caller_alarm_flag, false},       // 9
      {&door.user_name, false},               // 10
      {&door.location, false},                // 11
      {&door.voice_phone, true},              // 12
      {&door.data_phone, true},               // 13
      {&door.password, false},                // 14
      {&door.security_level, true},           // 15
      {&door.times_on, false},                // 16
      {&door.last_call_date, false},          // 17
      {SecondsLine{}, true},                  // 18
      {&door.time_left, true},                // 19
      {GraphicsLine{}, true},                 // 20
      {&door.screen_length, false},           // 21
      {&door.expert_flag, false},             // 22
      {&door.conferences, false},             // 23
      {&door.current_conference, false},      // 24
      {&door.expiry_date, false},             // 25
      {&door.user_record_number, false},      // 26
      {&door.default_protocol, false},        // 27
      {&door.uploads, false},                 // 28
      {&door.downloads, false},               // 29
      {&door.download_kbytes_today, false},   // 30
      {&door.download_kbytes_limit, false},   // 31
      {&door.birth_date, false},              // 32
      {&door.main_directory, false},          // 33
      {&door.general_directory, false},       // 34
      {&door.sysop_name, false},              // 35
      {&door.alias_name, false},              // 36
      {&door.event_time, false},              // 37
      {&door.error_correcting_flag, false},   // 38
      {&door.ansi_in_ng_flag, false},         // 39
      {&door.record_locking_flag, false},     // 40
      {&door.default_colour, false},          // 41
      {&door.time_credit, false},             // 42
      {&door.new_files_scan_date, false},     // 43
      {&door.call_time, false},               // 44
      {&door.last_call_time, false},          // 45
      {&door.files_limit, false},             // 46
      {&door.files_today, false},             // 47
      {&door.upload_kbytes, false},           // 48
      {&door.download_kbytes, false},         // 49
      {&door.user_comment, false},            // 50
      {&door.doors_opened, false},            // 51
      {&door.messages_posted, false},         // 52
  }};
  return specs;
}

void take_line(int number, const LineField& field, const std::string& line, std::string_view path) {
  std::visit(
      [&](auto f) {
        using F = decltype(f);
        if constexpr (std::is_same_v<F, PortLine>) {
          door.door_sys_read.port_named = parse_com_port(line, &door.com_port);
          if (!door.door_sys_read.port_named) door.com_port = kNoComPort;
        } else if constexpr (std::is_same_v<F, SecondsLine>) {
          // Not kept: the write-back derives it from the minutes left.
        } else if constexpr (std::is_same_v<F, GraphicsLine>) {
          door.graphics_mode = line == "NG" ? GraphicsMode::Ascii : GraphicsMode::Ansi;
        } else if constexpr (is_text_field<F>) {
          *f = line;  // cut to the field by the text itself
        } else if constexpr (std::is_same_v<F, char*>) {
          *f = line.empty() ? '\0' : line[0];
        } else {
          static_assert(is_number_field<F>);
          std::int32_t value = 0;
          if (!parse_line_number(line, &value)) {
            std::string place = std::string(path) + " line " + std::to_string(number);
            fail_checked_io(kIoInvalidNumber, place.c_str());
          }
          *f = clamp_to_field<std::remove_pointer_t<F>>(value);
        }
      },
      field);
}

std::string field_text(const LineField& field) {
  return std::visit(
      [](auto f) -> std::string {
        using F = decltype(f);
        if constexpr (std::is_same_v<F, PortLine>) {
          // COM1 to COM9 as the one digit the BBS expects, COM10 and up in
          // full, COM0 for the local call's FFFFh.
          return "COM" + std::to_string(static_cast<std::uint16_t>(door.com_port + 1)) + ":";
        } else if constexpr (std::is_same_v<F, SecondsLine>) {
          return std::to_string(static_cast<std::int32_t>(door.time_left) * 60);
        } else if constexpr (std::is_same_v<F, GraphicsLine>) {
          return door.graphics_mode == GraphicsMode::Ascii ? "NG" : "GR";
        } else if constexpr (is_text_field<F>) {
          return f->str();
        } else if constexpr (std::is_same_v<F, char*>) {
          return *f ? std::string(1, *f) : std::string();
        } else {
          static_assert(is_number_field<F>);
          return std::to_string(*f);
        }
      },
      field);
}

/// A line the door does not own goes back as it was read. A line the file
/// did not have is written with the value it was read as: empty for text
/// and characters, 0 for numbers.
std::string line_to_write(int index) {
  const LineSpec& spec = line_specs()[index];
  const DoorSysRead& copy = door.door_sys_read;
  if (!copy.held) return field_text(spec.field);
  // A port line in a form the door does not know gave no port; it is kept.
  bool owned = spec.owned && !(index == 0 && !copy.port_named);
  if (owned) return field_text(spec.field);
  if (copy.present[index]) return copy.lines[index];
  return field_text(spec.field);
}
}  // namespace

void read_door_sys(std::string_view path) {
  TextFile f;
  if (!open_shared_text(f, path, 'R')) return;
  door.drop_file_kind = DropFileKind::DoorSys;
  DoorSysRead& copy = door.door_sys_read;
  copy = DoorSysRead{};
  for (int i = 0; i < kLines; ++i) {
    copy.present[i] = !text_at_end(f);
    copy.lines[i] = copy.present[i] ? text_read_line(f, std::string::npos) : std::string();
    take_line(i + 1, line_specs()[i].field, copy.lines[i], path);
  }
  copy.held = true;
  close_shared_text(f);
}

bool write_door_sys() {
  std::string contents;
  for (int i = 0; i < kLines; ++i) {
    contents += line_to_write(i);
    contents += "\r\n";
  }
  return replace_file_contents(door.drop_file_path, contents, true);
}

// EXITINFO.BBS: one 2363-byte record. The door owns a few dozen of its
// fields; every other byte is carried through, because the write-back
// re-reads the record as the file holds it then and changes only those
// fields. The serial line and the sysop come from the DORINFO1.DEF beside it.
#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/exit_codes.h"
#include "doorkit/files/file_notice.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/session.h"
#include "doorkit/text.h"
#include "machine/files.h"

namespace {
constexpr std::size_t kRecordSize = 2363;
using Record = std::array<std::uint8_t, kRecordSize>;

constexpr std::uint8_t kAnsiBit = 0x08;

/// Bit 3 of the attributes byte: set for an Ansi caller. Reading only ever
/// sets Ansi, so a clear bit leaves the DORINFO's graphics line in force.
struct AnsiBit {};
/// Minutes used, at 1318: the door keeps the minutes left, the time limit
/// less the minutes used, so the limit must be read first.
struct MinutesUsed {};

using RecordField = std::variant<AnsiBit, MinutesUsed, Text<80>*, Text<20>*, Text<10>*, std::uint8_t*,
                                 std::uint16_t*, std::int32_t*, char*>;

/// A field at offset. For a text, width is its capacity: a length byte and
/// room for that many characters; a length byte above the capacity (a
/// damaged record) reads as the whole field. For a number, width is its
/// size in bytes, least significant first; is_signed reads a 16-bit value
/// with its sign. A number wider in the record than in the door keeps the
/// file's value while the door's is what it read as (a count above 65535
/// stays whole); a changed value is stored with the upper bits 0.
struct FieldSpec {
  std::size_t offset;
  std::size_t width;
  RecordField field;
  bool is_signed = false;
};

/// The fields the door owns, in the record's order; everything else in the
/// record is carried through.
const std::vector<FieldSpec>& field_specs() {
  static const std::vector<FieldSpec> specs = {
      {241, 35, &door.user_name},
      {277, 25, &door.location},
      {507, 35, &door.alias_name},
      {543, 80, &door.user_comment},
      {628, 15, &door.data_phone},
      {644, 15, &door.voice_phone},
      {660, 5, &door.last_call_time},
      {666, 8, &door.last_call_date},
      {675, 1, AnsiBit{}},
      {677, 1, &door.user_flags[0]},
      {678, 1, &door.user_flags[1]},
      {679, 1, &door.user_flags[2]},
      {680, 1, &door.user_flags[3]},
      {689, 2, &door.messages_posted},
      {691, 2, &door.security_level},
      {697, 4, &door.times_on},
      {701, 4, &door.uploads},
      {705, 4, &door.downloads},
      {709, 4, &door.upload_kbytes},
      {713, 4, &door.download_kbytes},
      {717, 4, &door.download_kbytes_today},
      {723, 2, &door.screen_length},
      {1137, 8, &door.birth_date},
      {1146, 8, &door.expiry_date},
      {1198, 1, &door.default_protocol},
      {1278, 5, &door.call_time},
      {1284, 8, &door.call_date},
      {1293, 2, &door.time_limit},
      {1299, 2, &door.user_record_number, true},
      {1305, 2, &door.download_kbytes_limit},
      {1318, 2, MinutesUsed{}},
  };
  return specs;
}

std::uint32_t take_number(const Record& r, const FieldSpec& spec) {
  std::uint32_t value = 0;
  for (std::size_t i = spec.width; i-- > 0;) value = value << 8 | r[spec.offset + i];
  if (spec.is_signed) return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
  return value;
}

void store_number(Record& r, const FieldSpec& spec, std::uint32_t value) {
  for (std::size_t i = 0; i < spec.width; ++i) r[spec.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void take_field(const Record& r, const FieldSpec& spec) {
  std::visit(
      [&](auto f) {
        using F = decltype(f);
        if constexpr (std::is_same_v<F, AnsiBit>) {
          if (r[spec.offset] & kAnsiBit) door.graphics_mode = GraphicsMode::Ansi;
        } else if constexpr (std::is_same_v<F, MinutesUsed>) {
          door.time_left = static_cast<std::uint16_t>(door.time_limit - take_number(r, spec));
        } else if constexpr (is_text_field<F>) {
          std::size_t length = r[spec.offset] < spec.width ? r[spec.offset] : spec.width;
          *f = std::string_view(reinterpret_cast<const char*>(&r[spec.offset + 1]), length);
        } else {
          static_assert(is_number_field<F> || std::is_same_v<F, char*>);
          *f = static_cast<std::remove_pointer_t<F>>(take_number(r, spec));
        }
      },
      spec.field);
}

void store_field(Record& r, const FieldSpec& spec) {
  std::visit(
      [&](auto f) {
        using F = decltype(f);
        if constexpr (std::is_same_v<F, AnsiBit>) {
          if (door.graphics_mode == GraphicsMode::Ascii)
            r[spec.offset] &= static_cast<std::uint8_t>(~kAnsiBit);
          else
            r[spec.offset] |= kAnsiBit;
        } else if constexpr (std::is_same_v<F, MinutesUsed>) {
          // More minutes left than allowed (the sysop gave time) goes negative.
          store_number(r, spec, static_cast<std::uint16_t>(door.time_limit - door.time_left));
        } else if constexpr (is_text_field<F>) {
          std::string_view value = f->view();
          std::size_t length = value.size() < spec.width ? value.size() : spec.width;
          r[spec.offset] = static_cast<std::uint8_t>(length);
          std::memcpy(&r[spec.offset + 1], value.data(), length);  // the rest keeps what the file held
        } else {
          using T = std::remove_pointer_t<F>;
          static_assert(is_number_field<F> || std::is_same_v<F, char*>);
          if (spec.width > sizeof(T) && static_cast<T>(take_number(r, spec)) == *f) return;
          store_number(r, spec, static_cast<std::uint32_t>(static_cast<std::int64_t>(*f)));
        }
      },
      spec.field);
}

/// Reads the record at path into r; false when the file can't be opened.
/// A file shorter than the record ends the program (run-time error 100).
bool load_record(std::string_view path, Record& r, std::string* why = nullptr) {
  SharedFile f;
  if (!open_shared_file(f, path, 'R', 1)) {
    if (why) *why = f.file.failed.text;
    return false;
  }
  std::string place = std::string(path);
  read_record_bytes(f, r.data(), r.size(), place.c_str());
  close_shared_file(f);
  return true;
}

void take_fields(const Record& r) {
  for (const FieldSpec& spec : field_specs()) take_field(r, spec);
}

void store_fields(Record& r) {
  for (const FieldSpec& spec : field_specs()) store_field(r, spec);
}
}  // namespace

void read_exitinfo(std::string_view path) {
  Record r;
  if (!load_record(path, r)) return;
  // The directory part, with its separator: the path without its last 12
  // characters, whatever their case.
  constexpr std::size_t kNameLength = 12;
  std::string_view dir = path.substr(0, path.size() > kNameLength ? path.size() - kNameLength : 0);
  read_dorinfo(find_file_ignoring_case(dir, "DORINFO1.DEF"));
  door.drop_file_kind = DropFileKind::ExitInfo;
  take_fields(r);
}

bool write_exitinfo() {
  Record r;
  std::string why;
  if (!load_record(door.drop_file_path, r, &why)) {
    notice_write_back_failed(door.drop_file_path, why);
    return false;
  }
  store_fields(r);
  std::string_view bytes(reinterpret_cast<const char*>(r.data()), r.size());
  if (replace_file_contents(door.drop_file_path, bytes, false)) return true;
  door.exit_code = kExitExitInfoFailed;
  return false;
}

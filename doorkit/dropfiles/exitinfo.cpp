// EXITINFO.BBS: one 2363-byte record. The door owns a few dozen of its
// fields; every other byte is carried through, because the write-back
// re-reads the record as the file holds it then and changes only those
// fields. The serial line and the sysop come from the DORINFO1.DEF beside it.
#include <array>
#include <cstring>
#include <string>

#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/file_notice.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/session.h"
#include "doorkit/text.h"
#include "machine/files.h"

namespace {
constexpr std::size_t kRecordSize = 2363;
using Record = std::array<std::uint8_t, kRecordSize>;

constexpr std::size_t kAttributes = 675;
constexpr std::uint8_t kAnsiBit = 0x08;
constexpr std::size_t kTimesOn = 697;
constexpr std::size_t kScreenLength = 723;
constexpr std::size_t kTimeLimit = 1293;
constexpr std::size_t kMinutesUsed = 1318;

/// A text field: a length byte and room for capacity characters. A length
/// byte above the capacity (a damaged record) reads as the whole field.
struct TextField {
  std::size_t offset;
  std::size_t capacity;
};

template <std::size_t N>
void take_text(const Record& r, TextField at, Text<N>& into) {
  std::size_t length = r[at.offset] < at.capacity ? r[at.offset] : at.capacity;
  into = std::string_view(reinterpret_cast<const char*>(&r[at.offset + 1]), length);
}

/// Writes the length byte and the characters; the rest of the field keeps
/// what the file held.
void store_text(Record& r, TextField at, std::string_view value) {
  std::size_t length = value.size() < at.capacity ? value.size() : at.capacity;
  r[at.offset] = static_cast<std::uint8_t>(length);
  std::memcpy(&r[at.offset + 1], value.data(), length);
}

std::uint32_t take_u32(const Record& r, std::size_t at) {
  return static_cast<std::uint32_t>(r[at]) | static_cast<std::uint32_t>(r[at + 1]) << 8 |
         static_cast<std::uint32_t>(r[at + 2]) << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
}
std::uint16_t take_u16(const Record& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}
void store_u32(Record& r, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void store_u16(Record& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr TextField kUserName{241, 35};
constexpr TextField kLocation{277, 25};
constexpr TextField kAlias{507, 35};
constexpr TextField kComment{543, 80};
constexpr TextField kDataPhone{628, 15};
constexpr TextField kVoicePhone{644, 15};
constexpr TextField kLastCallTime{660, 5};
constexpr TextField kLastCallDate{666, 8};
constexpr TextField kBirthDate{1137, 8};
constexpr TextField kExpiryDate{1146, 8};
constexpr TextField kCallTime{1278, 5};
constexpr TextField kCallDate{1284, 8};

constexpr std::size_t kUserFlags = 677;
constexpr std::size_t kMessagesPosted = 689;
constexpr std::size_t kSecurityLevel = 691;
constexpr std::size_t kUploads = 701;
constexpr std::size_t kDownloads = 705;
constexpr std::size_t kUploadKbytes = 709;
constexpr std::size_t kDownloadKbytes = 713;
constexpr std::size_t kDownloadKbytesToday = 717;
constexpr std::size_t kDefaultProtocol = 1198;
constexpr std::size_t kUserRecordNumber = 1299;
constexpr std::size_t kDownloadKbytesLimit = 1305;

/// Reads the record at path into r; false when the file can't be opened.
/// A file shorter than the record ends the program (run-time error 100).
bool load_record(std::string_view path, Record& r) {
  SharedFile f;
  if (!open_shared_file(f, path, 'R', 1)) return false;
  std::string place = std::string(path);
  read_record_bytes(f, r.data(), r.size(), place.c_str());
  close_shared_file(f);
  return true;
}

void take_fields(const Record& r) {
  take_text(r, kUserName, door.user_name);
  take_text(r, kLocation, door.location);
  take_text(r, kAlias, door.alias_name);
  take_text(r, kComment, door.user_comment);
  take_text(r, kDataPhone, door.data_phone);
  take_text(r, kVoicePhone, door.voice_phone);
  take_text(r, kLastCallTime, door.last_call_time);
  take_text(r, kLastCallDate, door.last_call_date);
  if (r[kAttributes] & kAnsiBit) door.graphics_mode = GraphicsMode::Ansi;
  for (std::size_t i = 0; i < door.user_flags.size(); ++i) door.user_flags[i] = r[kUserFlags + i];
  door.messages_posted = take_u16(r, kMessagesPosted);
  door.security_level = take_u16(r, kSecurityLevel);
  door.times_on = static_cast<std::uint16_t>(take_u32(r, kTimesOn));
  door.uploads = static_cast<std::int32_t>(take_u32(r, kUploads));
  door.downloads = static_cast<std::int32_t>(take_u32(r, kDownloads));
  door.upload_kbytes = static_cast<std::int32_t>(take_u32(r, kUploadKbytes));
  door.download_kbytes = static_cast<std::int32_t>(take_u32(r, kDownloadKbytes));
  door.download_kbytes_today = static_cast<std::int32_t>(take_u32(r, kDownloadKbytesToday));
  door.screen_length = static_cast<std::uint8_t>(take_u16(r, kScreenLength));
  take_text(r, kBirthDate, door.birth_date);
  take_text(r, kExpiryDate, door.expiry_date);
  door.default_protocol = static_cast<char>(r[kDefaultProtocol]);
  take_text(r, kCallTime, door.call_time);
  take_text(r, kCallDate, door.call_date);
  door.time_limit = take_u16(r, kTimeLimit);
  door.user_record_number = static_cast<std::int16_t>(take_u16(r, kUserRecordNumber));
  door.download_kbytes_limit = take_u16(r, kDownloadKbytesLimit);
  door.time_left = static_cast<std::uint16_t>(door.time_limit - take_u16(r, kMinutesUsed));
}

void store_fields(Record& r) {
  store_text(r, kUserName, door.user_name);
  store_text(r, kLocation, door.location);
  store_text(r, kAlias, door.alias_name);
  store_text(r, kComment, door.user_comment);
  store_text(r, kDataPhone, door.data_phone);
  store_text(r, kVoicePhone, door.voice_phone);
  store_text(r, kLastCallTime, door.last_call_time);
  store_text(r, kLastCallDate, door.last_call_date);
  if (door.graphics_mode == GraphicsMode::Ascii)
    r[kAttributes] &= static_cast<std::uint8_t>(~kAnsiBit);
  else
    r[kAttributes] |= kAnsiBit;
  for (std::size_t i = 0; i < door.user_flags.size(); ++i) r[kUserFlags + i] = door.user_flags[i];
  store_u16(r, kMessagesPosted, door.messages_posted);
  store_u16(r, kSecurityLevel, door.security_level);
  // The times-on count and the screen length are wider in the record than
  // in the door. While the door's value is what it read, the file keeps its
  // own (a count above 65535 stays whole); a changed value is stored with
  // the upper bits 0.
  if (static_cast<std::uint16_t>(take_u32(r, kTimesOn)) != door.times_on) store_u32(r, kTimesOn, door.times_on);
  if (static_cast<std::uint8_t>(take_u16(r, kScreenLength)) != door.screen_length)
    store_u16(r, kScreenLength, door.screen_length);
  store_u32(r, kUploads, static_cast<std::uint32_t>(door.uploads));
  store_u32(r, kDownloads, static_cast<std::uint32_t>(door.downloads));
  store_u32(r, kUploadKbytes, static_cast<std::uint32_t>(door.upload_kbytes));
  store_u32(r, kDownloadKbytes, static_cast<std::uint32_t>(door.download_kbytes));
  store_u32(r, kDownloadKbytesToday, static_cast<std::uint32_t>(door.download_kbytes_today));
  store_text(r, kBirthDate, door.birth_date);
  store_text(r, kExpiryDate, door.expiry_date);
  r[kDefaultProtocol] = static_cast<std::uint8_t>(door.default_protocol);
  store_text(r, kCallTime, door.call_time);
  store_text(r, kCallDate, door.call_date);
  store_u16(r, kTimeLimit, door.time_limit);
  store_u16(r, kUserRecordNumber, static_cast<std::uint16_t>(door.user_record_number));
  store_u16(r, kDownloadKbytesLimit, static_cast<std::uint16_t>(door.download_kbytes_limit));
  // More minutes left than allowed (the sysop gave time) goes negative.
  store_u16(r, kMinutesUsed, static_cast<std::uint16_t>(door.time_limit - door.time_left));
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
  if (!load_record(door.drop_file_path, r)) {
    notice_write_back_failed(door.drop_file_path, files_last_error_text());
    return false;
  }
  store_fields(r);
  std::string_view bytes(reinterpret_cast<const char*>(r.data()), r.size());
  if (replace_file_contents(door.drop_file_path, bytes, false)) return true;
  door.exit_code = 1008;
  return false;
}

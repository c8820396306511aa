// DORINFOx.DEF: twelve short lines, read and never written back.
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/dropfiles/dropfile_parts.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/files/text_file.h"
#include "doorkit/session.h"

namespace {
constexpr std::size_t kLineLength = 80;

/// A first name and a last name as one: the last name and a blank are added
/// only when there is a last name, so a one-word handle gets no trailing blank.
Text<80> joined_name(TextFile& f) {
  Text<80> name(text_read_line(f, kLineLength));
  std::string last = text_read_line(f, kLineLength);
  if (!last.empty()) {
    name.push_back(' ');
    name.append(last);
  }
  return name;
}

/// Lines 11 and 12: a number token, looked for across line ends.
std::uint16_t number_line(TextFile& f) {
  std::int32_t value = text_read_number(f);
  text_next_line(f);
  return clamp_to_field<std::uint16_t>(value);
}
}  // namespace

void read_dorinfo(std::string_view path) {
  TextFile f;
  if (!open_shared_text(f, path, 'R')) return;
  door.drop_file_kind = DropFileKind::Dorinfo;

  text_read_line(f, kLineLength);  // the BBS's name
  door.sysop_name = joined_name(f);

  std::string port = text_read_line(f, kLineLength);
  if (!parse_com_port(port, &door.com_port)) door.com_port = kNoComPort;

  // "2400 BAUD,N,8,1", "0 BAUD-R,N,8,1" or a bare "57600": the rate is the
  // first token, and anything but a number there is a local call.
  std::int32_t rate = 0;
  if (!parse_line_number(text_read_line(f, kLineLength), &rate)) rate = 0;
  door.baud_rate = clamp_to_field<std::uint16_t>(rate);

  text_read_line(f, kLineLength);  // line 6 carries nothing the door uses
  door.user_name = joined_name(f);
  door.location = text_read_line(f, kLineLength);

  // Only a leading "0" means plain text; an empty line is Ansi like any other.
  std::string graphics = text_read_line(f, kLineLength);
  door.graphics_mode = !graphics.empty() && graphics[0] == '0' ? GraphicsMode::Ascii : GraphicsMode::Ansi;

  door.security_level = number_line(f);
  door.time_left = number_line(f);
  close_shared_text(f);
}

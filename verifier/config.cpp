// Reading the verifier's eight-line configuration file.

#include "verifier/config.h"

#include <string>

#include "doorkit/call_record.h"
#include "doorkit/door.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/files/text_file.h"
#include "doorkit/terminal/output.h"
#include "machine/machine.h"

// Fills the one shared settings record by reading the file strictly in line order, so each read
// relies on the one before having used up its line.
CallbackConfig callback_config;

namespace {

constexpr std::size_t kMaxLine = 255;

std::string read_text(TextFile& f) { return text_read_line(f, kMaxLine); }

std::uint16_t read_level(TextFile& f) {
  // Keeps the number modulo 65536: 65546 becomes 10, and -1 becomes 65535.
  auto level = static_cast<std::uint16_t>(static_cast<std::uint32_t>(text_read_number(f)));
  // Drops what is left of the level's line; without this the area code, read after the second
  // level, would get that remainder.
  text_next_line(f);
  return level;
}

}  // namespace

void load_configuration(std::string_view path) {
  std::string why;
  if (!file_exists(path, &why)) {
    call_record_start_failed(path, why);
    door_put_line("Cannot load configuration....");
    door_close();
  }
  // A string_view need not end in a null, and the error calls below take a C string.
  std::string place(path);
  TextFile f;
  if (int error = open_text_attempt(f, path, 'R')) fail_checked_io(error, place.c_str());
  for (int ignored = 0; ignored < 3; ++ignored) read_text(f);
  callback_config.validated_level = read_level(f);
  callback_config.callback_level = read_level(f);
  callback_config.local_area_code = read_text(f);
  callback_config.dial_prefix = read_text(f);
  callback_config.modem_init = read_text(f);
  if (int error = close_text_result(f)) fail_checked_io(error, place.c_str());
}

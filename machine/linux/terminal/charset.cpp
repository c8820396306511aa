// The glyph tables that show code page 437 in the terminal's charset: UTF-8,
// the code page itself, the locale's single-byte set or nearest ASCII.

#include "machine/linux/terminal/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "machine/console.h"

namespace {

// The nearest ASCII character of every CP437 glyph, sixteen to a line (the
// printable ASCII lines are themselves).
constexpr char kNearestAscii[] =
    " oo****.#o#*****"
    "><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ":%#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";
static_assert(sizeof kNearestAscii == 257);

// The locale name the user chose for characters: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty.
const char* locale_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

void set_glyph(GlyphTable* t, int ch, std::string_view bytes) {
  std::size_t n = bytes.size() < sizeof t->bytes[0] ? bytes.size() : sizeof t->bytes[0];
  std::memcpy(t->bytes[ch], bytes.data(), n);
  t->size[ch] = static_cast<std::uint8_t>(n);
}

void set_ascii(GlyphTable* t, int ch) {
  char c = kNearestAscii[ch];
  set_glyph(t, ch, std::string_view(&c, 1));
}

// The glyph of ch in a single-byte charset, through iconv: false when the
// charset lacks it (or is not single-byte there).
bool convert_glyph(iconv_t cd, std::uint8_t ch, char* out) {
  std::string_view utf8 = cp437_to_utf8(ch);
  char in[4];
  std::memcpy(in, utf8.data(), utf8.size());
  char* in_p = in;
  std::size_t in_left = utf8.size();
  char buf[8];
  char* out_p = buf;
  std::size_t out_left = sizeof buf;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return false;
  if (out_p - buf != 1) return false;
  auto byte = static_cast<std::uint8_t>(buf[0]);
  // Never a control code, nor the byte a Linux console takes for CSI.
  if (byte < 0x20 || byte == 0x7F || byte == 0x9B) return false;
  *out = buf[0];
  return true;
}

}  // namespace

std::string locale_codeset() {
  // The console and the keyboard both ask, and loading a locale reads its
  // files: the answer is kept for as long as the environment names the same
  // locale.
  static std::string asked_for, answer;
  static bool known = false;
  std::string_view name = locale_name();
  if (known && name == asked_for) return answer;
  asked_for = name;
  known = true;
  answer.clear();
  std::size_t dot = name.find('.');
  std::string_view named = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  named = named.substr(0, named.find('@'));
  // A locale named for UTF-8 is UTF-8, installed or not: nothing to load.
  if (codeset_is_utf8(named)) return answer = "UTF-8";
  if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    answer = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return answer;
  }
  // Not installed here: its name says what the terminal expects.
  return answer = dot == std::string_view::npos ? std::string("ANSI_X3.4-1968") : std::string(named);
}

bool codeset_is_utf8(std::string_view codeset) {
  auto is = [codeset](std::string_view name) {
    return codeset.size() == name.size() && strncasecmp(codeset.data(), name.data(), name.size()) == 0;
  };
  return is("UTF-8") || is("UTF8");
}

bool charset_wants_cp437() {
  const char* value = std::getenv("ZEMBO_CHARSET");
  return value && strcasecmp(value, "cp437") == 0;
}


void glyph_table_build(GlyphTable* table, std::string_view codeset, bool cp437) {
  *table = GlyphTable{};
  if (cp437) {
    table->kind = CharsetKind::Cp437;
    for (int ch = 0; ch < 256; ++ch) {
      if (ch < 0x20 || ch == 0x7F || ch == 0x9B) {
        set_ascii(table, ch);
      } else {
        char c = static_cast<char>(ch);
        set_glyph(table, ch, std::string_view(&c, 1));
      }
    }
    return;
  }
  if (codeset_is_utf8(codeset)) {
    table->kind = CharsetKind::Utf8;
    for (int ch = 0; ch < 256; ++ch) set_glyph(table, ch, cp437_to_utf8(static_cast<std::uint8_t>(ch)));
    return;
  }
  table->kind = CharsetKind::Single;
  std::string name(codeset);
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  for (int ch = 0; ch < 256; ++ch) {
    char c;
    if (ch >= 0x20 && ch < 0x7F) set_ascii(table, ch);
    else if (cd != reinterpret_cast<iconv_t>(-1) && convert_glyph(cd, static_cast<std::uint8_t>(ch), &c))
      set_glyph(table, ch, std::string_view(&c, 1));
    else set_ascii(table, ch);
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

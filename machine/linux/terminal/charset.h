// How a terminal shows the console's code page 437 glyphs: as UTF-8 in a
// UTF-8 locale, as the code page's own bytes where the sysop asks for them
// (a Linux console with a CP437 font), and otherwise in the locale's
// single-byte charset where it has the glyph, or else as the nearest ASCII
// character (box drawing as + - | =, shading as : % #). One table per viewer,
// built once, so drawing a cell is a lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class CharsetKind : std::uint8_t { Utf8, Cp437, Single };

struct GlyphTable {
  CharsetKind kind = CharsetKind::Utf8;
  char bytes[256][4] = {};        ///< what the terminal is sent for each CP437 byte
  std::uint8_t size[256] = {};    ///< how many of bytes[ch] count (1 to 3)
};

/// The character set of the user's locale (LC_ALL, else LC_CTYPE, else LANG),
/// as nl_langinfo(CODESET) names it: "UTF-8", "ISO-8859-1", "ANSI_X3.4-1968"
/// for the C locale. A locale that is named but not installed is taken at its
/// word (the part after the dot), as the terminal will be set up for it, and
/// so is one named for UTF-8 without loading it. The answer is kept while
/// the environment names the same locale: the locale is read once a run.
std::string locale_codeset();

/// True for the names UTF-8 goes by ("UTF-8", "utf8").
bool codeset_is_utf8(std::string_view codeset);

/// True when the environment asks for the code page's own bytes
/// (ZEMBO_CHARSET=cp437, in any case).
bool charset_wants_cp437();

/// Fills table for a terminal in the given charset; cp437 sends the code
/// page's bytes as they are. Control codes, and the byte a Linux console
/// takes for a control sequence introducer (9Bh), are never sent: their
/// nearest ASCII goes instead.
void glyph_table_build(GlyphTable* table, std::string_view codeset, bool cp437);

inline std::string_view glyph_of(const GlyphTable& table, std::uint8_t ch) {
  return std::string_view(table.bytes[ch], table.size[ch]);
}

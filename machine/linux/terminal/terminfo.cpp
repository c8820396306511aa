// Reading a terminal's terminfo entry once into the byte strings the console
// draws with.

#include "machine/linux/terminal/terminfo.h"

// term.h defines a macro for every capability name; it is kept to this file.
// Only its declarations are used: the library itself is loaded when there is
// a terminal to read an entry for, so a door whose screen is a file or a
// pipe never maps it.
#include <dlfcn.h>
#include <term.h>

#include <algorithm>
#include <memory>

namespace {

/// The terminfo library's routines this file calls, found when first needed.
struct Terminfo {
  decltype(&::setupterm) setupterm = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetflag) tigetflag = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
  decltype(&::set_curterm) set_curterm = nullptr;
  decltype(&::del_curterm) del_curterm = nullptr;
};

Terminfo ti;
std::string load_failure;

template <typename F>
bool find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

// Loads the library once; false (and load_failure says why) when it cannot.
bool terminfo_loaded() {
  static bool tried = false;
  if (tried) return ti.setupterm != nullptr;
  tried = true;
  void* library = dlopen(ZEMBO_TERMINFO_SONAME, RTLD_NOW | RTLD_LOCAL);
  Terminfo found;
  if (library && find(library, "setupterm", &found.setupterm) && find(library, "tigetstr", &found.tigetstr) &&
      find(library, "tigetflag", &found.tigetflag) && find(library, "tigetnum", &found.tigetnum) &&
      find(library, "tiparm", &found.tiparm) && find(library, "set_curterm", &found.set_curterm) &&
      find(library, "del_curterm", &found.del_curterm)) {
    ti = found;
    return true;
  }
  const char* why = dlerror();
  load_failure = std::string("the terminal library ") + ZEMBO_TERMINFO_SONAME + " could not be loaded" +
                 (why ? std::string(": ") + why : std::string());
  return false;
}

// PC colour numbers (blue is 1, red 4) to ANSI ones (red is 1, blue 4), as
// setaf and setab take them; setf and setb take the PC's own.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A string capability without its padding ($<5>, $<2*/>): the delays were
// for real terminals at low speeds; nothing here waits for them.
std::string without_padding(const char* cap) {
  std::string s;
  if (!cap) return s;
  for (const char* p = cap; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      while ((*q >= '0' && *q <= '9') || *q == '.' || *q == '*' || *q == '/') ++q;
      if (*q == '>') {
        p = q;
        continue;
      }
    }
    s += *p;
  }
  return s;
}

std::string string_cap(const char* name) {
  char* cap = ti.tigetstr(const_cast<char*>(name));
  if (cap == reinterpret_cast<char*>(-1)) return {};
  return without_padding(cap);
}

std::string with_parameter(const std::string& cap, int value) {
  if (cap.empty()) return {};
  return without_padding(ti.tiparm(cap.c_str(), value));
}

// Writes n (0 to 999) in decimal at out; returns the end.
char* put_decimal(char* out, int n) {
  if (n >= 100) *out++ = static_cast<char>('0' + n / 100);
  if (n >= 10) *out++ = static_cast<char>('0' + n / 10 % 10);
  *out++ = static_cast<char>('0' + n % 10);
  return out;
}

bool flag_cap(const char* name) { return ti.tigetflag(const_cast<char*>(name)) > 0; }

// The rendition of one PC attribute: colours where the entry has them
// (bright ones as colours 8-15 where it has 16, else in bold), otherwise
// bold for bright and reverse video for a coloured background; blink as
// blink.
void append_rendition(std::string& s, std::uint8_t attr, const TerminalCaps& caps, const std::string& sgr0,
                      const std::string* fg, const std::string* bg, const std::string& bold,
                      const std::string& blink, const std::string& reverse) {
  int fg_pc = attr & 0x07;
  bool bright = attr & 0x08;
  int bg_pc = (attr >> 4) & 0x07;
  s += sgr0;
  bool colour = caps.colours >= 8 && !fg[0].empty();
  if (colour) {
    if (bright && caps.colours < 16) s += bold;
    s += fg[bright && caps.colours >= 16 ? fg_pc + 8 : fg_pc];
    s += bg[bg_pc];
  } else {
    if (bright) s += bold;
    if (bg_pc != 0) s += reverse;
  }
  if (attr & 0x80) s += blink;
}

// The entry's modes and plain strings: wrapping, colours, the cursor's
// visibility, taking the terminal and giving it back, clearing.
void read_modes(TerminalCaps* caps, const std::string& sgr0) {
  std::string rmam = string_cap("rmam");
  std::string smam = string_cap("smam");
  caps->eats_newline = flag_cap("xenl");
  caps->wraps_at_edge = flag_cap("am") && rmam.empty();
  caps->colours = ti.tigetnum(const_cast<char*>("colors"));
  if (caps->colours < 0) caps->colours = 0;
  caps->cursor_hide = string_cap("civis");
  caps->cursor_show = string_cap("cnorm");
  caps->begin = rmam;
  caps->end = sgr0 + string_cap("op") + (rmam.empty() ? "" : smam) + caps->cursor_show;
  std::string clear = string_cap("clear");
  caps->clear = sgr0 + clear;
}

// The rendition of every PC text attribute (after read_modes, which gives
// the number of colours).
void read_renditions(TerminalCaps* caps, const std::string& sgr0) {
  // Foreground colours 0-15 and background colours 0-7, by PC number.
  std::string setaf = string_cap("setaf"), setab = string_cap("setab");
  bool ansi = !setaf.empty() && !setab.empty();
  std::string setf = ansi ? std::string() : string_cap("setf");
  std::string setb = ansi ? std::string() : string_cap("setb");
  std::string fg[16], bg[8];
  for (int pc = 0; pc < 8; ++pc) {
    if (ansi) {
      fg[pc] = with_parameter(setaf, kAnsiColour[pc]);
      bg[pc] = with_parameter(setab, kAnsiColour[pc]);
      if (caps->colours >= 16) fg[pc + 8] = with_parameter(setaf, kAnsiColour[pc] + 8);
    } else if (!setf.empty() && !setb.empty()) {
      fg[pc] = with_parameter(setf, pc);
      bg[pc] = with_parameter(setb, pc);
      if (caps->colours >= 16) fg[pc + 8] = with_parameter(setf, pc + 8);
    }
  }
  std::string bold = string_cap("bold"), blink = string_cap("blink"), reverse = string_cap("rev");
  // One string for them all, as for the cursor moves: no small buffer each.
  std::size_t widest_fg = 0, widest_bg = 0;
  for (const std::string& f : fg) widest_fg = std::max(widest_fg, f.size());
  for (const std::string& b : bg) widest_bg = std::max(widest_bg, b.size());
  std::size_t longest = sgr0.size() + bold.size() + widest_fg + widest_bg + blink.size() + reverse.size();
  caps->renditions.clear();
  caps->renditions.reserve(256 * longest);
  for (int attr = 0; attr < 256; ++attr) {
    caps->rendition_at[attr] = static_cast<std::uint32_t>(caps->renditions.size());
    append_rendition(caps->renditions, static_cast<std::uint8_t>(attr), *caps, sgr0, fg, bg, bold, blink, reverse);
  }
  caps->rendition_at[256] = static_cast<std::uint32_t>(caps->renditions.size());
}

// Every cursor move the console draws with, by the entry's cup.
void write_cursor_moves(TerminalCaps* caps, const std::string& cup) {
  // Nearly every entry addresses the cursor as ANSI does (ESC [ row ; column
  // H, both from 1): its two thousand moves are written out here as the
  // library would expand them, straight into one buffer (none is longer than
  // ESC [ 25 ; 80 H), which costs a start-up far less than asking the
  // library for each.
  std::string& moves = caps->cursor_moves;
  int i = 0;
  if (cup == "\x1b[%i%p1%d;%p2%dH") {
    moves.assign(static_cast<std::size_t>(kDrawRows) * kConsoleColumns * 8, '\0');
    char* at = moves.data();
    for (int row = 1; row <= kDrawRows; ++row) {
      for (int column = 1; column <= kConsoleColumns; ++column) {
        caps->move_at[i++] = static_cast<std::uint32_t>(at - moves.data());
        *at++ = '\x1b';
        *at++ = '[';
        at = put_decimal(at, row);
        *at++ = ';';
        at = put_decimal(at, column);
        *at++ = 'H';
      }
    }
    moves.resize(static_cast<std::size_t>(at - moves.data()));
  } else {
    moves.clear();
    for (int row = 1; row <= kDrawRows; ++row) {
      for (int column = 1; column <= kConsoleColumns; ++column) {
        caps->move_at[i++] = static_cast<std::uint32_t>(moves.size());
        moves += without_padding(ti.tiparm(cup.c_str(), row - 1, column - 1));
      }
    }
  }
  caps->move_at[i] = static_cast<std::uint32_t>(moves.size());
}

void read_caps(TerminalCaps* caps) {
  std::string cup = string_cap("cup");
  caps->addressable = !cup.empty();
  if (!caps->addressable) return;
  std::string sgr0 = string_cap("sgr0");
  read_modes(caps, sgr0);
  read_renditions(caps, sgr0);
  write_cursor_moves(caps, cup);
}

}  // namespace

bool terminal_caps_load(TerminalCaps* caps, const char* term, int fd) {
  // Made afresh in place: a temporary would take its 17 KB of stack.
  std::destroy_at(caps);
  std::construct_at(caps);
  if (!term || !*term || !terminfo_loaded()) return false;
  // The library keeps one current terminal; another viewer's entry (or none)
  // is put back once this one is read.
  TERMINAL* before = ti.set_curterm(nullptr);
  ti.set_curterm(before);
  int error = 0;
  if (ti.setupterm(term, fd, &error) != 0) {
    ti.set_curterm(before);
    return false;
  }
  read_caps(caps);
  TERMINAL* loaded = ti.set_curterm(before);
  if (loaded && loaded != before) ti.del_curterm(loaded);
  return caps->addressable;
}

const char* terminal_library_failure() { return load_failure.empty() ? nullptr : load_failure.c_str(); }

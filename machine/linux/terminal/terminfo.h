// What a terminal's terminfo entry says about drawing the console on it,
// worked out once into ready byte strings: cursor addressing for every cell
// the console draws, the colours and video attributes of every PC text
// attribute, autowrap, the cursor's visibility and clearing. Drawing then
// needs neither terminfo nor memory of its own, so a terminal can be given
// back from a signal handler, and one record serves each viewer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/console.h"

/// Rows the console ever draws on: the screen, and a note below it.
constexpr int kDrawRows = kConsoleRows + 1;

struct TerminalCaps {
  bool addressable = false;   ///< the entry has cursor addressing: the screen can be drawn
  bool wraps_at_edge = false; ///< autowrap that cannot be turned off: the last column moves the cursor on
  bool eats_newline = false;  ///< the cursor waits in the last column before wrapping (xenl)
  int colours = 0;            ///< the entry's `colors`: 16 or more draws bright ones, 8 draws them bold
  std::string begin;          ///< taking the terminal over: autowrap off
  std::string end;            ///< giving it back: default rendition, autowrap on, cursor shown
  std::string clear;          ///< default rendition, then the whole screen cleared
  std::string cursor_hide, cursor_show;
  std::string renditions;     ///< the rendition of each PC text attribute from the default one, end to end
  std::uint32_t rendition_at[257] = {};
  std::string cursor_moves;   ///< every move of cursor_move, end to end
  std::uint32_t move_at[kDrawRows * kConsoleColumns + 1] = {};
};

/// Loads the entry of the terminal type term (a null or empty name, or one
/// the terminfo database lacks, loads nothing). fd is the terminal, for the
/// library's own look at it; -1 for none. False when there is no entry or it
/// cannot address the cursor, and *caps is then not addressable.
bool terminal_caps_load(TerminalCaps* caps, const char* term, int fd);

/// Why no entry could be read at all, when the terminfo library itself could
/// not be loaded; null otherwise.
const char* terminal_library_failure();

/// The rendition of a PC text attribute, from the default one.
inline std::string_view terminal_rendition(const TerminalCaps& caps, std::uint8_t attr) {
  std::uint32_t from = caps.rendition_at[attr], to = caps.rendition_at[attr + 1];
  return std::string_view(caps.renditions).substr(from, to - from);
}

/// The sequence that moves the cursor to row and column (1-based, within
/// kDrawRows x kConsoleColumns).
inline std::string_view terminal_cursor_move(const TerminalCaps& caps, int row, int column) {
  int i = (row - 1) * kConsoleColumns + (column - 1);
  return std::string_view(caps.cursor_moves).substr(caps.move_at[i], caps.move_at[i + 1] - caps.move_at[i]);
}

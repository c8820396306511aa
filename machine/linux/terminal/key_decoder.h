// Turns the bytes a terminal sends for its keys into the keys a PC keyboard
// reports (character code, scan code). A pure record and two routines, with
// no I/O and no clock: the raw keyboard feeds it what it reads and expires an
// open sequence after a short quiet time, so that a lone ESC is told from the
// start of an escape sequence. Beside it, the terminal settings every
// keyboard that feeds it uses (the door's own, and zembo-console's).
#pragma once

#include <termios.h>

#include <cstdint>

#include "machine/keyboard.h"

/// Scan code of an extended key the door has no use for (an escape sequence
/// we do not know, a modified arrow, a function key with an odd parameter).
constexpr std::uint8_t kScanUnknown = 0xFF;

/// How long a started sequence may wait for its next byte before what came
/// so far counts on its own (a lone ESC is then the ESC key).
constexpr std::uint32_t kKeySequenceQuietMs = 30;

/// At most this many keys come out of one byte (a sequence broken off by a
/// byte that does not belong to it, then that byte itself).
constexpr int kMaxKeysPerByte = 2;

struct KeyDecoder {
  enum class State : std::uint8_t { Ground, Escape, Csi, LinuxFunction, Ss3, Utf8 };
  State state = State::Ground;
  std::uint8_t params[16] = {};  ///< parameter bytes of a CSI sequence
  int param_len = 0;
  bool overflow = false;         ///< the CSI sequence had more parameter bytes than fit
  std::uint32_t code_point = 0;  ///< UTF-8 character being assembled
  int utf8_left = 0;             ///< continuation bytes still expected
  /// The terminal sends 8-bit characters, not UTF-8, and an Alt key as its
  /// character with the eighth bit set (xterm's default outside UTF-8).
  bool eight_bit_meta = false;
};

/// Feeds one byte. Stores the keys it completes in out (oldest first) and
/// returns how many (0 to kMaxKeysPerByte).
///  - ESC [ A and ESC O A: Up (0, 48h); ESC [ B and ESC O B: Down (0, 50h);
///    the other cursor, editing and function keys as their PC scan codes;
///  - ESC letter: Alt-letter (ESC h / ESC H is Alt-H, 23h; ESC c / ESC C is
///    Alt-C, 2Eh); ESC digit: Alt-digit;
///  - any other sequence: one extended key with scan code kScanUnknown;
///  - Enter (13) is (13, 1Ch), Backspace (127 or 8) is (8, 0Eh), Tab is
///    (9, 0Fh); UTF-8 characters that code page 437 has become that byte,
///    others are dropped; every other byte is itself with scan code 0;
///  - with eight_bit_meta, a byte of 80h and above is no UTF-8 but Alt with
///    the key of its low seven bits: E8h or C8h is Alt-H, E3h Alt-C, B1h
///    Alt-1, and any other such byte an unknown extended key.
int key_decoder_feed(KeyDecoder* d, std::uint8_t byte, KeyPeek out[kMaxKeysPerByte]);

/// True while a sequence is open, so the caller should expire it once
/// kKeySequenceQuietMs pass without a byte.
bool key_decoder_open(const KeyDecoder& d);

/// Ends an open sequence for want of more bytes: a lone ESC is the key
/// (27, 01h), a cut-off escape sequence an unknown extended key, a cut-off
/// UTF-8 character nothing. Returns how many keys it stored in out.
int key_decoder_expire(KeyDecoder* d, KeyPeek out[kMaxKeysPerByte]);

/// Turns a terminal's settings into those that hand its keys to the decoder
/// as they are typed: no line editing, no echo, no CR-to-LF, no XON/XOFF, no
/// eighth-bit stripping. The interrupt and quit keys still signal (whoever
/// set it up gives the terminal back on that way out); the suspend key is a
/// plain key, since a stopped program would hold the door's line.
void key_terminal_raw(termios* settings);

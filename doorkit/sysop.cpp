// The sysop's keys on the local keyboard (time up and down, hang-up, chat) and
// the chat itself.

#include "doorkit/sysop.h"

#include "doorkit/door.h"
#include "doorkit/exit_codes.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/line.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

namespace {

// No clock minute is 100, so the next tick is forced.
constexpr std::uint16_t kForceTick = 100;

// Return passes along with 32 to 127; the 0 that means no key, backspace and ESC do not, so the
// chat loop handles those separately.
bool shown_in_chat(std::uint8_t ch) { return ch == 13 || (ch >= 32 && ch <= 127); }

}  // namespace

bool poll_local_keyboard() {
  KeyPeek key;
  if (!keyboard_peek(&key)) return false;
  if (key.char_code != 0) return true;
  // An extended key takes two reads to remove, unlike an ordinary key, which stays queued for the
  // caller to read.
  keyboard_read();
  keyboard_read();
  switch (key.scan_code) {
    case kScanUp:
      // Two up, and the forced tick takes one off again.
      if (door.time_left < 1000) {
        // From 999 this gives 1001 and the tick leaves 1000, the highest value the key can reach.
        door.time_left = static_cast<std::uint16_t>(door.time_left + 2);
        door.last_minute = kForceTick;
        time_tick();
      }
      break;
    case kScanDown:
      // At 1 the forced tick brings the time to 0, which ends the door if the limit is enforced;
      // at 0 the key does nothing.
      if (door.time_left > 0) {
        door.last_minute = kForceTick;
        time_tick();
      }
      break;
    case kScanAltH:
      door.exit_code = kExitSysopHungUp;
      hang_up();
      door_close();
    case kScanAltC:
      if (door.chat_allowed) sysop_chat();
      break;
    default:
      break;
  }
  return false;
}

void sysop_chat() {
  bool saved_enforced = door.time_limit_enforced;
  std::uint16_t saved_time = door.time_left;
  // Minutes still tick away during the chat, but reaching 0 must not end the door.
  door.time_limit_enforced = false;
  // The loop below polls the same keyboard routine, so Alt-C would otherwise start a chat inside
  // this one.
  door.chat_allowed = false;

  door_set_colour(12);
  door_blank_lines(2);
  door_put_line("Sysop chat started.");
  door_blank_lines(1);

  for (std::uint8_t sysop = 0; sysop != 27;) {
    std::uint8_t caller = 0;
    sysop = 0;
    // remote_get_char waits for a character, so asking first keeps a silent caller from blocking
    // the sysop's typing.
    if (remote_char_waiting()) caller = remote_get_char();
    if (poll_local_keyboard()) sysop = keyboard_read();
    if (shown_in_chat(caller)) {
      door_set_colour(3);
      door_put_char(caller);
    }
    if (shown_in_chat(sysop)) {
      door_set_colour(14);
      door_put_char(sysop);
    }
    if (caller == 13) door_put_char(10);
    if (sysop == 13) door_put_char(10);
    if (caller == 8 || sysop == 8) door_put_text("\x08 \x08");
    if (caller == 0 && sysop == 0) clock_idle();
  }

  door_set_colour(12);
  door_blank_lines(2);
  door_put_line("Sysop chat ended.");
  door_blank_lines(1);
  clock_delay_ms(500);
  door_put_char(8);
  door_set_colour(7);

  // Puts back the time from before the chat, which also undoes any time keys pressed during it.
  door.time_left = saved_time;
  door.time_limit_enforced = saved_enforced;
  door.chat_allowed = true;
}

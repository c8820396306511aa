// The callback menu: pick the data or voice number, or type a new one, then
// two confirmations, the second of which says the number is a local call.
#include <string>

#include "doorkit/call_record.h"
#include "doorkit/door.h"
#include "doorkit/session.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/line.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "verifier/callback.h"
#include "verifier/phone.h"
#include "verifier/verifier.h"

namespace {

/// The choice that dials nothing: it replaces D or V when the number they
/// chose cannot be called, so the menu is offered again.
constexpr char kNothingToDial = 'X';

/// Waits for a key of set (a-z taken as A-Z); other keys are dropped unseen.
char read_key_of(std::string_view set) {
  for (;;) {
    std::uint8_t key = door_get_key();
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 0x20);
    if (key != 0 && set.find(static_cast<char>(key)) != std::string_view::npos) {
      // Yes/no answers land in menu_choice as well as menu keys, so it holds D or V only until the
      // next question is asked.
      menu_choice = static_cast<char>(key);
      return menu_choice;
    }
  }
}

// Screening gives either a formed number or the word "Error" or "Illegal", so the first character
// tells them apart: "212-234-5678" passes, "Illegal" does not. A seven-digit number begins with
// the configured area code, which must therefore start with a digit to pass.
bool callable(std::string_view number) {
  return !number.empty() && number[0] >= '0' && number[0] <= '9';
}

void draw_menu() {
  door_set_colour(12);
  door_clear_screen();
  door_put_line("ZEMBO 2.04 - Call back verifier");
  door_set_colour(15);
  door_put_line("Written by the ZEMBO developers for Linux boards");
  door_set_colour(14);
  door_put_line("With thanks to every sysop who keeps a modem line open");
  door_put_line("");
  door_set_colour(11);
  door_put_line("Callback verifier options:");
  door_put_line("");
  door_set_colour(3);
  door_put_line(std::string("  D) Call ") + door.data_phone.str());
  door_put_line(std::string("  V) Call ") + door.voice_phone.str());
  door_put_line("  C) Change phone number");
  door_put_line("  Q) Quit");
  door_put_line("");
  door_set_colour(11);
  door_put_text("Choice: ");
  door_set_colour(15);
}

// Replaces the data number only; the caller still has to choose D to use it. The entry is copied
// to original_data_phone before screening overwrites it. Typing 1 (212) 234-5678 leaves the digits
// 12122345678, loses the leading 1 and becomes 212-234-5678.
void change_number() {
  door_blank_lines(2);
  door_put_text("New phone number: ");
  Text<80> entry = door_input_line(14, 15, InputStyle::Phone);
  door.data_phone = entry;
  original_data_phone = door.data_phone;
  door.data_phone = screen_phone_number(door.data_phone);
  note_phone("data", original_data_phone, door.data_phone);
}

// Ends the run for a caller whose number is not a local call. The noreturn promise rests on
// door_close not coming back.
[[noreturn]] void refuse() {
  call_record_outcome(CallOutcome::Refused);
  door_put_line("No");
  door_put_line("");
  door_set_colour(12);
  door_put_line("Sorry, but the call back verifier will not work for you.");
  door_put_line("Please leave a message to the \"Sysop\" of the board and you");
  door_put_line("will be validated manually. In your message be sure to include");
  door_put_line("a time that is good for the Sysop to call you at.");
  door_put_line("");
  door_set_colour(15);
  door_put_text("Press any key to continue");
  wait_output_drained();
  door_get_key();
  door_close();
}

void give_instructions() {
  door_put_line("Yes");
  door_put_line("");
  door_set_colour(10);
  door_put_line("Okay, the program will hang up on you now and call you back");
  door_put_line("Type \"ATA\" and press enter when you see \"RING\" on your terminal");
  door_put_line("or hear the phone ring.");
  door_put_line("");
  // The caller must have these instructions before the line is dropped, and run_verifier goes on
  // to dial_back_and_verify as soon as the menu returns.
  wait_output_drained();
}

}  // namespace

// Returns only after D or V with a callable number and a Y to both questions; callback_number then
// holds the number to dial. Q and a second N end the run instead.
void run_callback_menu() {
  call_record_stage("menu");
  for (;;) {
    draw_menu();
    char key = read_key_of("CDQV");
    // A single char has no terminating zero, so the view is given its length of 1.
    call_record_add("choice", std::string_view(&key, 1));
    door_put_char(static_cast<std::uint8_t>(key));
    switch (key) {
      case 'D': callback_number = door.data_phone; break;
      case 'V': callback_number = door.voice_phone; break;
      case 'C': change_number(); break;
      case 'Q':
        call_record_outcome(CallOutcome::Quit);
        abort_callback();
    }
    // If the voice number was screened to "Illegal", V copies that word here, the choice becomes X
    // and the next line offers the menu again. C also goes round again, whatever callback_number
    // holds.
    if (!callable(callback_number)) menu_choice = kNothingToDial;
    if (menu_choice != 'D' && menu_choice != 'V') continue;

    door_put_line("");
    door_put_line("");
    door_set_colour(14);
    door_put_text("Calling you back at ");
    door_set_colour(15);
    door_put_text(callback_number);
    door_set_colour(14);
    door_put_text("? ");
    // N leaves callback_number set, which does no harm: the next D or V overwrites it before it
    // can be dialled.
    if (read_key_of("NY") == 'N') continue;
    door_set_colour(15);
    door_put_line("Yes");
    door_put_line("");

    door_set_colour(14);
    door_put_line("This program will not call you back properly if you are calling long-distance.");
    door_set_colour(14);
    door_put_text("Is the phone number ");
    door_set_colour(15);
    door_put_text(callback_number);
    door_set_colour(14);
    door_put_text(" a local call? ");
    // From here menu_choice is N or Y, so later code must take the number from callback_number and
    // not from the menu key.
    char answer = read_key_of("NY");
    door_set_colour(15);
    if (answer == 'N') refuse();
    give_instructions();
    return;
  }
}

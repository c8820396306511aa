// The verifier's run sequence from the door's opening to its close, and its
// process-wide state.

#include "doorkit/call_record.h"
#include "doorkit/door.h"
#include "doorkit/session.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "verifier/callback.h"
#include "verifier/config.h"
#include "verifier/phone.h"
#include "verifier/verifier.h"

Text<255> callback_number;
Text<255> entered_name;
char menu_choice = 0;
Text<20> original_data_phone;
Text<20> original_voice_phone;

// A new process-wide variable of the verifier must be added here too, or its value carries over
// into the next run in the same process.
void verifier_reset_state() {
  callback_number = "";
  entered_name = "";
  menu_choice = 0;
  original_data_phone = "";
  original_voice_phone = "";
  callback_config = CallbackConfig{};
}

void run_verifier(int argc, const char* const* argv) {
  door_init_defaults();
  machine_set_args(argc, argv);
  // The count leaves out the program name, so a correct command line has argc 3 and a count of 2.
  if (machine_arg_count() != 2) {
    call_record_start_failed("usage: zembo dropfile configfile, given " + std::to_string(machine_arg_count()) +
                             " arguments");
    if (int error = console_write_text("Usage: ZEMBO dropfile configfile\r\n"))
      fail_checked_io(error, "usage");
    console_flush();
    machine_exit(1);
  }
  door.door_name = "ZEMBO 2.04, Callback Verifier";
  door_open();
  // Must come before the screening below, which puts the configured local area code in front of
  // seven-digit numbers.
  load_configuration(machine_arg(2));
  door_clear_screen();
  // Both originals are saved before screening overwrites the door's fields. With area code 212,
  // 2345678 stays here while door.data_phone becomes 212-234-5678.
  original_data_phone = door.data_phone;
  original_voice_phone = door.voice_phone;
  door.data_phone = screen_phone_number(door.data_phone);
  door.voice_phone = screen_phone_number(door.voice_phone);
  note_phone("data", original_data_phone, door.data_phone);
  note_phone("voice", original_voice_phone, door.voice_phone);
  run_callback_menu();
  dial_back_and_verify();
}

// Logs both forms in one value, for example 9005551234->Illegal.
void note_phone(std::string_view key, std::string_view given, std::string_view screened) {
  call_record_set(key, std::string(given) + "->" + std::string(screened));
}

void abort_callback() {
  door_put_line("");
  door_put_line("");
  door_put_line("Aborting call back verifier...");
  // Gives the caller time to read the message before the door closes.
  clock_delay_ms(2500);
  door_close();
}

// The dial-back: drop the line, dial the confirmed number through the same
// modem, and when the caller's modem answers, check his name against the
// BBS's record. The carrier check is suspended from just before the hang-up
// until the call-back is connected; meanwhile the modem's replies are shown
// on the local screen only.
#include <string>

#include "doorkit/call_record.h"
#include "doorkit/carrier_check.h"
#include "doorkit/door.h"
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/files/file_notice.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/local_notice.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/line.h"
#include "doorkit/terminal/output.h"
#include "doorkit/terminal/screen.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "verifier/callback.h"
#include "verifier/config.h"
#include "verifier/verifier.h"

namespace {

// What the dial command takes of the screened number (AAA-EEE-NNNN): the
// eight characters from the fifth, the exchange and the line, EEE-NNNN,
// without the area code and its hyphen. Fixed positions, as the screening's
// are: with a local area code not three characters long they take whatever
// stands there.
constexpr long kDialledFrom = 5;
constexpr long kDialledLength = 8;

void hang_up_stage() {
  call_record_stage("hang-up");
  door_suspend_carrier_check(true);
  clock_delay_ms(7000);
  door_set_colour(15);
  door_put_line("Click!");
  int calls = 0;
  do {
    hang_up();
    ++calls;
  } while (carrier_present() && calls < 3);
  if (carrier_present()) {
    call_record_outcome(CallOutcome::ModemHeld);
    abort_callback();
  }
  clock_delay_ms(4000);
  call_record_stage("dialling");
}

void dialling_pass() {
  console_clear_window();
  draw_status_line();
  wait_output_drained();
  purge_input();
  local_put_line("Security values: " + std::to_string(callback_config.callback_level) + "/" +
             std::to_string(callback_config.validated_level));
  local_put_line("Initalizing Modem...");
  send_modem_command(callback_config.modem_init);
  echo_modem_responses();
  local_put_line("");
  local_put_line("Waiting offhook...");
  clock_delay_ms(5000);
  local_put_line("Setting modem onhook...");
  send_modem_command("ATH0");
  echo_modem_responses();
  local_put_line("");
  local_put_line("Dialing...");
  local_put_line("Attempting Connect...");
  Text<255> dial = "ATD";
  dial.append(callback_config.dial_prefix);
  dial.append(callback_number.piece(kDialledFrom, kDialledLength));
  call_record_set("dialled", dial);
  send_modem_command(dial);
  int counter = 0;
  do {
    ++counter;
    echo_modem_responses();
  } while (counter <= 80 && !carrier_present());
}

void reconnected_stage() {
  call_record_stage("connect");
  door_suspend_carrier_check(false);
  console_set_attr(15);
  console_set_window(1, 1, kConsoleColumns, kConsoleRows);
  door_clear_screen();
  local_put_line("Carrier Detected");
  local_put_line("");
  wait_output_drained();
  purge_input();
  for (int i = 0; i < 80; ++i) {
    door_put_char(':');
    clock_delay_ms(50);
  }
  wait_output_drained();
  purge_input();
  door_clear_screen();
  door_set_colour(14);
  remote_put_char(12);
  door_blank_lines(3);
  door_put_line("");
  door_put_line("Hello, this is the call back verifier program.");
}

std::uint16_t level_before_success = 0;

// An end of the door inside the success's step has undone it: the record
// then gives the level the drop file kept. One of the shutdown steps, which
// may run in a signal handler: it only sets a field.
void level_of_an_undone_success() {
  if (machine_step_pending()) door.security_level = level_before_success;
}

// The success, as one step a request to stop cannot split (machine.h): the
// validation line first, held by the step, then the write-back, whose
// replacement put in place does the step. Either ZEMBO.VAL has the line and
// the drop file the validated level, or neither has. A line that cannot be
// written at all is said on the local console and in the record, and the
// drop file still gets the level.
void write_success() {
  Text<255> log_line = door.user_name;
  log_line.append(", ");
  log_line.append(callback_number);
  machine_on_shutdown(level_of_an_undone_success);
  machine_step_begin();
  TextFile log;
  std::string why;
  if (!append_line_held(log, "ZEMBO.VAL", log_line, &why)) notice_validation_not_written("ZEMBO.VAL", why);
  write_back_drop_file();
  machine_step_end();
  close_shared_text(log);
}

void name_check_stage() {
  call_record_stage("name");
  call_record_outcome(CallOutcome::WrongName);
  for (int tries = 1; tries <= 3; ++tries) {
    door_set_colour(15);
    door_put_text("Please enter your NAME for verification: ");
    entered_name = door_input_line(20, 15, InputStyle::ProperName);
    call_record_add("typed", entered_name);
    if (upper_case(door.user_name) == upper_case(entered_name)) {
      door_set_colour(10);
      door_blank_lines(2);
      door_put_line("Great, you got it!");
      door_put_line("Your security level has been increased.");
      door_put_line("");
      door_set_colour(15);
      call_record_outcome(CallOutcome::Verified);
      level_before_success = door.security_level;
      door.security_level = callback_config.validated_level;
      write_success();
      return;
    }
    door_set_colour(12);
    door_put_line("");
    door_put_line("Sorry, incorrect...");
    door_put_line("");
  }
}

}  // namespace

void echo_modem_responses() {
  clock_delay_ms(500);
  while (remote_char_waiting()) {
    std::uint8_t ch = remote_get_char();
    call_record_modem_byte(ch);
    if (int error = console_write_char(ch)) fail_checked_io(error, "local console");
    console_flush();
  }
}

void dial_back_and_verify() {
  hang_up_stage();
  for (int pass = 1; pass <= 2; ++pass) {
    dialling_pass();
    if (carrier_present()) break;
  }
  local_put_line("");
  door.security_level = callback_config.callback_level;
  write_back_drop_file();
  clock_delay_ms(500);
  if (!carrier_present()) {
    call_record_outcome(door.baud_rate == 0 ? CallOutcome::Local : CallOutcome::NoConnect);
    abort_callback();
  }

  reconnected_stage();
  name_check_stage();
  call_record_stage("ending");

  wait_output_drained();
  clock_delay_ms(6000);
  door_put_line("Returning to the BBS...");
  clock_delay_ms(1000);
  wait_output_drained();
  door_close();
}

void write_back_drop_file() {
  // The menu shows "Error" or "Illegal" for a number it will not dial, but
  // the BBS's record keeps the number the caller gave; the word is no number.
  Text<20> shown_data = door.data_phone;
  Text<20> shown_voice = door.voice_phone;
  auto screened_out = [](const Text<20>& number) {
    return number == "Error" || number == "Illegal";
  };
  if (screened_out(door.data_phone)) door.data_phone = original_data_phone;
  if (screened_out(door.voice_phone)) door.voice_phone = original_voice_phone;
  write_drop_file();
  door.data_phone = shown_data;
  door.voice_phone = shown_voice;
}

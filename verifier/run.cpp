#include <cstring>

#include "doorkit/session.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "verifier/config.h"
#include "verifier/verifier.h"

Text<255> callback_number;
Text<255> entered_name;
char menu_choice = 0;

void verifier_reset_state() {
  callback_number = "";
  entered_name = "";
  menu_choice = 0;
  callback_config = CallbackConfig{};
}

void run_verifier(int argc, const char* const* argv) {
  door_init_defaults();
  machine_set_args(argc, argv);
  if (machine_arg_count() != 2) {
    if (int error = console_write_text("Usage: ZEMBO dropfile configfile\r\n"))
      fail_checked_io(error, "usage");
    console_flush();
    machine_exit(1);
  }
  // The rest of the run sequence follows as the door kit lands.
  machine_exit(door.exit_code);
}

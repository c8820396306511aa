// Placeholders until the door kit's output and life cycle are built: local
// output only, and the end of the process with the exit code.
#include "doorkit/door.h"
#include "doorkit/session.h"
#include "doorkit/terminal/output.h"
#include "machine/console.h"
#include "machine/machine.h"

void door_put_text(std::string_view text) {
  if (int error = console_write_text(text)) fail_checked_io(error, "console");
}
void door_put_line(std::string_view text) {
  door_put_text(text);
  door_put_text("\n\r");
}
void door_close() { machine_exit(door.exit_code); }

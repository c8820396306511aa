// Clearing both screens and setting the colour as the caller's terminal allows.

#include "doorkit/terminal/screen.h"

#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/output.h"
#include "machine/console.h"

// Clears the screen and sets colours on the caller's terminal and the local console, following
// door.graphics_mode. The table swaps bits 0 and 2, since PC and ANSI number red and blue the
// opposite way.
const std::uint8_t pc_to_ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void door_clear_screen() {
  switch (door.graphics_mode) {
    case GraphicsMode::Ascii: remote_put_char(12); break;
    case GraphicsMode::Ansi: remote_put_text("\x1b[2J"); break;
  }
  console_clear_window();
  draw_status_line();
}

void door_set_colour(std::uint8_t attribute) {
  if (door.graphics_mode != GraphicsMode::Ansi) return;
  // The leading 0 resets blink and bright left from the previous colour.
  remote_put_text("\x1b[0;");
  if (attribute & 0x80) remote_put_text("5;");
  if (attribute & 0x08) remote_put_text("1;");
  // For 1Eh, background 1 becomes 4 and foreground 6 becomes 3, giving "44;33m".
  char colours[] = {'4', static_cast<char>('0' + pc_to_ansi_colour[(attribute & 0x7F) >> 4]), ';', '3',
                    static_cast<char>('0' + pc_to_ansi_colour[attribute & 7]), 'm'};
  remote_put_text(std::string_view(colours, sizeof colours));
  console_set_attr(attribute);
}

// A small program on the Linux machine for the terminal console and keyboard
// tests, which run it under a pseudo-terminal: it draws a door-like screen
// and then does what its first argument says.
//   screen  FILE  draw, then wait for the key q and end normally
//   keys    FILE  record every key read (peeked twice first) in FILE until q
//   fail    FILE  draw, then fail a checked output step (status 101)
//   wait    FILE  draw, then idle until a signal ends it (at most 60 s)
//   delay   FILE  draw, then sleep 60 s in one delay (a signal may end it)
//   busy    FILE  draw, then sleep up to 60 s outside the machine's waits,
//                 as a door stuck in a step of its own
//   lines   FILE  draw, then clear the window and fill it with "line 1" to
//                 "line 24", the cursor after the last; end at the key q
//   unchosen PART use one part of the machine (clock, keyboard, files,
//                 serial, console, process, log) before choosing any machine,
//                 with standard error on standard output
// FILE gets "ready" once the screen is drawn, so the test knows when to act.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "machine/clock.h"
#include "machine/console.h"
#include "machine/files.h"
#include "machine/keyboard.h"
#include "machine/log.h"
#include "machine/machine.h"
#include "machine/serial.h"

namespace {

const char* note_path = nullptr;

void note(const std::string& text) {
  int fd = open(note_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string line = text + "\n";
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

void put(std::string_view text) {
  for (char c : text) {
    console_write_char(static_cast<std::uint8_t>(c));
    console_flush();
  }
}

// Each must end the process, since no machine was chosen.
int use_unchosen(const std::string& part) {
  dup2(STDOUT_FILENO, STDERR_FILENO);
  KeyPeek key;
  if (part == "clock") clock_now_ms();
  if (part == "keyboard") keyboard_peek(&key);
  if (part == "files") files_remove("no-such-file");
  if (part == "serial") serial_status(0);
  if (part == "console") console_flush();
  if (part == "process") machine_exit(0);
  if (part == "log") log_process_id();
  return 2;
}

void status_line(int minutes) {
  char text[81];
  std::snprintf(text, sizeof text, " 1\xB3%-15s\xB3Local\xB3%-30s\xB3%10s\xB3%4d \xB3" "DS\xB3 99k",
                "Test User", "       ZEMBO 2.04", "", minutes);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, static_cast<std::uint8_t>(text[col - 1]), 0x70);
  console_flush();
}

void draw_screen() {
  console_set_window(1, 1, 80, 24);
  console_clear_window();
  put("GATEFORGE 3.00\xE1, Door Creation Software\n\r");
  put("(c) the makers\n\r\n\r");
  console_set_attr(0x1E);
  put("Menu");
  console_set_attr(0x07);
  put("\n\r");
  console_set_attr(0x8C);
  put("Blink");
  console_set_attr(0x07);
  put("\n\rPassword: \xFE\xFE\xFE");
  status_line(60);
  status_line(59);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "unchosen") return use_unchosen(argv[2]);
  note_path = argv[2];
  machine_set_args(argc, argv);
  machine_use_linux();
  if (mode == "keys") {
    put("keys");
    note("ready");
    for (int i = 0; i < 100; ++i) {
      KeyPeek first, second;
      while (!keyboard_peek(&first)) clock_idle();
      keyboard_peek(&second);
      if (first.char_code != second.char_code || first.scan_code != second.scan_code) note("peek changed");
      std::uint8_t ch = keyboard_read();
      std::string line = std::to_string(ch);
      if (ch == 0) line += "," + std::to_string(keyboard_read());
      note(line);
      if (ch == 'q') break;
    }
    machine_exit(0);
  }
  draw_screen();
  note("ready");
  if (mode == "screen") {
    for (int i = 0; i < 100 && keyboard_read() != 'q'; ++i) {
    }
    machine_exit(0);
  }
  if (mode == "lines") {
    console_clear_window();
    for (int i = 1; i <= 24; ++i) put((i > 1 ? "\n\rline " : "line ") + std::to_string(i));
    console_flush();
    for (int i = 0; i < 100 && keyboard_read() != 'q'; ++i) {
    }
    machine_exit(0);
  }
  if (mode == "fail") fail_checked_io(101, "console test");
  if (mode == "delay") {
    clock_delay_ms(60000);
    machine_exit(3);
  }
  if (mode == "busy") {
    for (int second = 0; second < 60; ++second) sleep(1);
    machine_exit(3);
  }
  if (mode == "wait") {
    std::uint64_t end = clock_now_ms() + 60000;
    while (clock_now_ms() < end) clock_idle();
    machine_exit(3);
  }
  return 2;
}

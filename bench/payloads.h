// What the sending benchmarks send: a 4 KB screen of text, and the bytes the
// caller receives for the call-back menu, drawn on the virtual machine.
#pragma once

#include <string>
#include <string_view>

#include "doorkit/session.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"
#include "verifier/callback.h"
#include "verifier/verifier.h"

/// 4096 bytes of printable lines with the door's LF CR line ends, as a menu
/// or a help page would send them.
inline std::string bench_screen() {
  constexpr std::size_t kSize = 4096;
  const std::string_view line = "  The quick brown fox jumps over the lazy dog, 0123456789 times. \n\r";
  std::string screen;
  screen.reserve(kSize);
  while (screen.size() + line.size() <= kSize) screen.append(line);
  screen.resize(kSize, '.');
  return screen;
}

/// A caller on line at 2400 bps in Ansi mode on COM1 with carrier, on the
/// virtual machine, his numbers as the screening leaves them.
inline void bench_caller_session() {
  machine_use_virtual();
  door = DoorSession{};
  verifier_reset_state();
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = 2400;
  door.time_left = 60;
  door.user_name = "John Smith";
  door.data_phone = "416-736-1234";
  door.voice_phone = "Illegal";
  door.status_prefix = std::string(" 1\xb3John Smith     \xb3 2400\xb3 ZEMBO 2.04, Callback Verifier \xb3");
  vline_set_carrier(0, true);
}

/// The menu as the caller receives it, up to the wait for his choice: drawn
/// on the virtual machine, where the caller then quits.
inline std::string bench_menu_bytes() {
  bench_caller_session();
  vline_push(0, "Q");
  try {
    run_callback_menu();
  } catch (const ProcessExit&) {
  }
  const std::string& sent = vline(0).transcript;
  std::size_t choice = sent.find("Choice: ");
  std::size_t echo = choice == std::string::npos ? std::string::npos : sent.find('Q', choice);
  return echo == std::string::npos ? std::string() : sent.substr(0, echo);
}

// The door kit's hot paths, in-process on the virtual machine: a character
// through the dual output, a redraw of the status line, a keystroke through
// the line editor. Each reports items per second (characters, redraws, keys).
#include <benchmark/benchmark.h>

#include <string>

#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/terminal/input.h"
#include "doorkit/terminal/output.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"
#include "verifier/verifier.h"

namespace {

// A caller on line at 2400 bps in Ansi mode, on COM1 with carrier, with the
// console window above the status row as an open door has it.
void start_caller_session() {
  machine_use_virtual();
  door = DoorSession{};
  verifier_reset_state();
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = 2400;
  door.time_left = 60;
  door.user_name = "John Smith";
  door.status_prefix = std::string(" 1\xb3John Smith     \xb3 2400\xb3     ZEMBO 2.04, Callback Verifier   \xb3");
  console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
  vline_set_carrier(0, true);
}

// The virtual line and console keep transcripts for tests; a benchmark that
// runs millions of characters empties them now and then so memory stays flat.
void forget_transcripts() {
  vline(0).transcript.clear();
  vline_take_sent(0);
  int x = console_where_x(), y = console_where_y();
  std::uint8_t attr = console_attr();
  console_reset();
  console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
  console_goto(x, y);
  console_set_attr(attr);
}

// A screen of text as a menu or a help page sends it: 4 KB of lines of
// printable characters with the door's LF CR line ends.
std::string sample_screen() {
  std::string screen;
  const std::string line = "  The quick brown fox jumps over the lazy dog, 0123456789 times. ";
  while (screen.size() + line.size() + 2 <= 4096) screen += line + "\n\r";
  screen.append(4096 - screen.size(), '.');
  return screen;
}

void BM_DoorPutChar(benchmark::State& state) {
  start_caller_session();
  const std::string screen = sample_screen();
  std::size_t i = 0;
  for (auto _ : state) {
    door_put_char(static_cast<std::uint8_t>(screen[i]));
    if (++i == screen.size()) {
      i = 0;
      forget_transcripts();
    }
  }
  benchmark::DoNotOptimize(vline(0).transcript.data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DoorPutChar);

void BM_DrawStatusLine(benchmark::State& state) {
  start_caller_session();
  for (auto _ : state) {
    draw_status_line();
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(console.cells[kConsoleRows - 1][0].ch);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DrawStatusLine);

// A name typed into the ProperName field, each key echoed to both screens;
// one iteration is one whole entry, and the items are its keys.
void BM_LineEditorKey(benchmark::State& state) {
  start_caller_session();
  const std::string typed = "john o'brien-smith the third\r";
  std::int64_t keys = 0;
  for (auto _ : state) {
    vline_push(0, typed);
    Text<80> entry = door_input_line(40, 15, InputStyle::ProperName);
    benchmark::DoNotOptimize(entry);
    keys += static_cast<std::int64_t>(typed.size());
    if (vline(0).transcript.size() > (1u << 16)) forget_transcripts();
  }
  state.SetItemsProcessed(keys);
}
BENCHMARK(BM_LineEditorKey);

}  // namespace

BENCHMARK_MAIN();

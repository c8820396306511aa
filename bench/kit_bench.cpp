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
#include "payloads.h"

namespace {

// An open door keeps the console window above the status row.
void start_caller_session() {
  bench_caller_session();
  console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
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

void BM_DoorPutChar(benchmark::State& state) {
  start_caller_session();
  const std::string screen = bench_screen();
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
  benchmark::DoNotOptimize(console.cell(kConsoleRows, 1).ch);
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

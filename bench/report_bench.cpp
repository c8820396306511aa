// zembo-report on a long call log: 100 000 records in the door's own form
// (stamped lines of a ZEMBO_LOG file over 14 days and 4 nodes, a warning
// now and then), read from the file and made into the report's screen.
// items/s is records per second; bench/run_bench.py turns it into the
// seconds that 100 000 records take.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/record_format.h"
#include "tools/call_log.h"
#include "tools/report.h"

namespace {

constexpr int kRecords = 100000;
constexpr std::int64_t kNow = 1797894000;  // 2026-12-25T23:00:00Z

// The log file, written once per run.
const std::string& log_file() {
  // The static is filled by the first call and later calls return the same path, so the benchmark
  // and the removal in main name one file.
  static const std::string path = [] {
    // A writable array, because mkstemp replaces the X's in place; the name returned at the end is
    // the real path.
    char name[] = "/tmp/zembo-bench-report-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    std::string text;
    const CallOutcome cycle[] = {CallOutcome::Verified, CallOutcome::WrongName, CallOutcome::NoConnect,
                                 CallOutcome::CarrierLost, CallOutcome::Quit, CallOutcome::Verified};
    for (int i = 0; i < kRecords; ++i) {
      // Spreads the records evenly, oldest first: 1209600 s over 100000 records is about 12 s
      // apart, from 14 days before kNow to 13 s before it. The cast comes before the products,
      // which reach about 1.2e11 and would overflow an int.
      std::int64_t when = kNow - 14 * 86400 + static_cast<std::int64_t>(i) * 14 * 86400 / kRecords;
      text += call_log_iso_time(when) + " ";
      // True for i = 49, 99, 149 and so on: 2000 warnings among the 100000 records.
      if (i % 50 == 49) {
        text += "The line cannot report a carrier.";
        record_append_field(text, "node", std::to_string(i % 4 + 1));
        record_append_field(text, "pid", std::to_string(1000 + i));
        record_append_field(text, "event", "warning");
        record_append_field(text, "line", "fd:0");
      } else {
        CallOutcome o = cycle[i % 6];
        text += std::string(record_outcome_words(o).sentence);
        record_append_field(text, "node", std::to_string(i % 4 + 1));
        record_append_field(text, "pid", std::to_string(1000 + i));
        // Each caller record whose i divides by 3 gets a name with quotes and bytes above 0x7F.
        record_append_field(text, "caller", i % 3 ? "John Smith" : "Jos\x82 \"JJ\" M\x81ller");
        record_append_field(text, "drop", "/bbs/node1/DOOR.SYS");
        record_append_field(text, "kind", "DOOR.SYS");
        record_append_field(text, "line", "/dev/ttyS0");
        record_append_field(text, "data", "(416) 736-1234->416-736-1234");
        record_append_field(text, "choice", "D");
        record_append_field(text, "dialled", "ATDT736-1234");
        record_append_field(text, "modem", "NO CARRIER,CONNECT 14400");
        record_append_field(text, "typed", "John Smith");
        record_append_field(text, "level", "5->20");
        record_append_field(text, "status", "0");
        record_append_field(text, "seconds", "74");
        record_append_field(text, "outcome", record_outcome_words(o).name);
      }
      text += '\n';
    }
    // A short write aborts as well, so no timing is taken on a truncated log.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

void BM_ReportReadsRecords(benchmark::State& state) {
  setenv("TZ", "UTC", 1);
  // Called ahead of the loop, so that writing the file is not timed.
  const std::string& path = log_file();
  GlyphTable glyphs;
  glyph_table_build(&glyphs, "UTF-8", false);
  ReportOptions options;
  options.now = kNow;
  options.glyphs = &glyphs;
  for (auto _ : state) {
    CallLog log;
    std::string error;
    // The log is new in each pass, and the count check keeps a partial read from passing as a fast
    // one.
    if (!call_log_read_file(&log, path, kNow, &error) || log.records.size() != kRecords) {
      state.SkipWithError("the log was not read whole");
      break;
    }
    benchmark::DoNotOptimize(report_screen(log, options));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReportReadsRecords)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the temporary file can be removed after the run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(log_file().c_str());
  return 0;
}

// zembo-report's reader of the call log, on any bytes a log file, the
// system log or a pipe might hold. The first byte picks the screen's width
// (40 to 295 columns); the rest is the log. Whatever comes, every line is
// told as a record, a line passed over or one not read, never more of them
// than there are lines; every record read, written again in the record's
// form, reads back to the same sentence and fields (unless its sentence
// holds an '='); and every line of the
// screen fits its width and holds no control byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tools/call_log.h"
#include "tools/report.h"

namespace {

bool fits_the_record(const RecordText& text) {
  if (text.sentence.size() > kCallRecordValueMax) return false;
  for (const RecordField& f : text.fields)
    if (f.value.size() > kCallRecordValueMax) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::int64_t now = 1797921612;  // 2026-12-22T06:40:12Z
  CallLog log;
  call_log_read_text(&log, "fuzz.log", text, now);
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  FUZZ_CHECK(log.records.size() + log.problems.size() + log.other_lines <= lines);

  for (const LogRecord& r : log.records) {
    FUZZ_CHECK(!r.text.fields.empty() && r.text.fields[0].key == "node");
    // A sentence that itself holds key=value pairs may, written again, end
    // in what reads as fields (the writer's own sentences never do).
    if (!fits_the_record(r.text) || r.text.sentence.find('=') != std::string::npos) continue;
    std::string again;
    record_append_sentence(again, r.text.sentence);
    for (const RecordField& f : r.text.fields) record_append_field(again, f.key, f.value);
    RecordText back;
    FUZZ_CHECK(record_parse(again, &back) == RecordParse::Ok);
    FUZZ_CHECK(back.sentence == r.text.sentence);
    FUZZ_CHECK(back.fields.size() == r.text.fields.size());
    for (std::size_t i = 0; i < back.fields.size(); ++i) {
      FUZZ_CHECK(back.fields[i].key == r.text.fields[i].key);
      FUZZ_CHECK(back.fields[i].value == r.text.fields[i].value);
    }
  }

  static GlyphTable ascii = [] {
    GlyphTable t;
    glyph_table_build(&t, "ANSI_X3.4-1968", false);
    return t;
  }();
  ReportOptions options;
  options.now = now;
  options.columns = 40 + data[0];
  options.glyphs = &ascii;
  std::string screen = report_screen(log, options);
  std::size_t column = 0;
  for (char ch : screen) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      column = 0;
      continue;
    }
    FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    FUZZ_CHECK(++column <= static_cast<std::size_t>(options.columns));
  }
  report_csv(log, options);
  report_json(log, options);
  return 0;
}

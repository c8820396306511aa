// The report's records: those the options choose, the dates and outcome
// names its options take, and the records written one by one as CSV or
// JSON (the screen: report_screen.cpp).

#include "tools/report.h"
#include "tools/report_records.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "machine/console.h"

namespace report_records {

// Filters a loaded call log and writes the remaining records as CSV or JSON text. chosen() applies
// the period, node and outcome and sorts; report_csv and report_json walk its result and pass the
// values through csv_cell or utf8_of for conversion and escaping. The pointers chosen() returns
// lead into log.records, so the log must outlive them unchanged. The remaining functions turn
// option texts into moments and check or list outcome names.
std::string_view field(const LogRecord& r, std::string_view key) {
  const std::string* value = record_find(r.text, key);
  return value ? std::string_view(*value) : std::string_view();
}

bool is_event(const LogRecord& r) { return record_find(r.text, "event") != nullptr; }

std::vector<const LogRecord*> chosen(const CallLog& log, const ReportOptions& o, std::size_t* untimed_left_out) {
  std::vector<const LogRecord*> out;
  *untimed_left_out = 0;
  // Nodes are compared as text: node 2 matches a record holding "2", but not "02" or one without a
  // node.
  std::string node = o.node >= 0 ? std::to_string(o.node) : std::string();
  for (const LogRecord& r : log.records) {
    if (o.since_set || o.until_set) {
      if (!r.timed) {
        // Counted before the node and outcome are looked at, so the number can include records
        // those filters would have dropped.
        ++*untimed_left_out;
        continue;
      }
      if ((o.since_set && r.time < o.since) || (o.until_set && r.time >= o.until)) continue;
    }
    if (o.node >= 0 && field(r, "node") != node) continue;
    if (!o.outcome.empty() && (is_event(r) || field(r, "outcome") != o.outcome)) continue;
    out.push_back(&r);
  }
  // Records without a time sort as the earliest possible moment and come first; the stable sort
  // keeps the log's order among them and among equal times.
  std::stable_sort(out.begin(), out.end(), [](const LogRecord* a, const LogRecord* b) {
    return (a->timed ? a->time : INT64_MIN) < (b->timed ? b->time : INT64_MIN);
  });
  return out;
}

std::string source_of(const CallLog& log, std::size_t source, std::size_t line) {
  return log.sources[source] + ":" + std::to_string(line);
}

}  // namespace report_records

namespace {

using report_records::field;
using report_records::source_of;

std::string utf8_of(std::string_view cp437, bool json) {
  std::string out;
  for (char ch : cp437) {
    auto c = static_cast<unsigned char>(ch);
    if (json && (c == '"' || c == '\\')) {
      out += '\\';
      out += ch;
    } else if (json && (c < 0x20 || c == 0x7F)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80 && (c >= 0x20 || json)) {
      out += ch;
    } else {
      out += cp437_to_utf8(c);
    }
  }
  return out;
}

// A file's name for JSON: as it is where it is UTF-8 (the names a sysop
// gives), else read as code page 437 like the records' own texts.
std::string json_name(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    auto c = static_cast<unsigned char>(name[i]);
    // The lead byte tells the sequence's length, so 0xC3 0xA9 is taken as two bytes. One bad lead,
    // short tail or wrong continuation byte makes the whole name read as code page 437.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > name.size()) return utf8_of(name, true);
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return utf8_of(name, true);
    i += n;
  }
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // These bytes already belong to UTF-8 sequences, and utf8_of would convert them a second time;
    // ASCII still needs its escaping.
    if (c >= 0x80) out += ch;
    else out += utf8_of(std::string_view(&ch, 1), true);
  }
  return out;
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: say "hi" becomes "say ""hi""".
std::string csv_cell(std::string_view cp437) {
  std::string text = utf8_of(cp437, false);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

bool report_parse_when(std::string_view text, std::int64_t now, bool until, std::int64_t* when) {
  LocalTime today = call_log_local_time(now);
  int back = text == "today" ? 0 : text == "yesterday" ? 1 : -1;
  // The day is passed on without regard to the month's bounds: on 1 March, "yesterday" asks for
  // day 0, so call_log_local_epoch has to accept such days.
  if (back >= 0) {
    *when = call_log_local_epoch(today.year, today.month, today.day - back + (until ? 1 : 0), 0, 0, 0);
    return true;
  }
  std::int64_t epoch = 0;
  std::size_t used = 0;
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9') || !call_log_parse_time(text, now, &epoch, &used) ||
      used != text.size())
    return false;
  // Ten characters used means a date alone: 2026-12-22 as an end becomes midnight of the 23rd,
  // since chosen() leaves the end itself out. Counting by day, not by 86400 seconds, stays right
  // when a clock change makes the day longer or shorter.
  if (used == 10 && until) {
    LocalTime day = call_log_local_time(epoch);
    epoch = call_log_local_epoch(day.year, day.month, day.day + 1, 0, 0, 0);
  }
  *when = epoch;
  return true;
}

bool report_known_outcome(std::string_view name) {
  CallOutcome outcome;
  return record_outcome_named(name, &outcome);
}

std::string report_outcome_names() {
  std::string names;
  for (int i = 1; i <= static_cast<int>(kCallOutcomeLast); ++i)
    names += (names.empty() ? "" : ", ") + std::string(record_outcome_words(static_cast<CallOutcome>(i)).name);
  return names;
}

std::string report_csv(const CallLog& log, const ReportOptions& o) {
  std::size_t left_out = 0;
  std::string out = "time,source,sentence";
  // These two loops must keep the order of the two in the record loop, or values land under the
  // wrong headings. A missing key gives an empty cell, so the columns stay aligned.
  for (std::string_view key : kRecordFieldOrder) out += "," + std::string(key);
  for (std::string_view key : kRecordOtherFields) out += "," + std::string(key);
  out += '\n';
  for (const LogRecord* r : report_records::chosen(log, o, &left_out)) {
    out += (r->timed ? call_log_iso_time(r->time) : std::string()) + "," +
           csv_cell(source_of(log, r->source, r->line)) + "," + csv_cell(r->text.sentence);
    for (std::string_view key : kRecordFieldOrder) out += "," + csv_cell(field(*r, key));
    for (std::string_view key : kRecordOtherFields) out += "," + csv_cell(field(*r, key));
    out += '\n';
  }
  return out;
}

std::string report_json(const CallLog& log, const ReportOptions& o) {
  std::size_t left_out = 0;
  std::string out;
  for (const LogRecord* r : report_records::chosen(log, o, &left_out)) {
    out += "{\"time\":" + (r->timed ? "\"" + call_log_iso_time(r->time) + "\"" : std::string("null"));
    out += ",\"source\":\"" + json_name(source_of(log, r->source, r->line)) + "\"";
    out += ",\"sentence\":\"" + utf8_of(r->text.sentence, true) + "\"";
    // Walks the record's own fields instead of the fixed key lists, so unknown keys are kept and
    // absent ones are left out.
    for (const RecordField& f : r->text.fields) out += ",\"" + f.key + "\":\"" + utf8_of(f.value, true) + "\"";
    out += "}\n";
  }
  return out;
}

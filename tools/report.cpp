// The report: the records chosen, counted and laid out for a screen, or
// written one by one as CSV or JSON.

#include "tools/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "machine/console.h"

namespace {

// The chart's three kinds of call, each with its CP437 block.
enum class Kind { Verified, Failed, Other };
constexpr unsigned char kBlock[] = {0xDB, 0xB1, 0xB0};  // full block, medium and light shade

bool is_failure(std::string_view outcome) {
  return outcome == "wrong-name" || outcome == "no-connect" || outcome == "modem-held" || outcome == "carrier-lost";
}

Kind kind_of(std::string_view outcome) {
  if (outcome == "verified") return Kind::Verified;
  return is_failure(outcome) ? Kind::Failed : Kind::Other;
}

std::string_view field(const LogRecord& r, std::string_view key) {
  const std::string* value = record_find(r.text, key);
  return value ? std::string_view(*value) : std::string_view();
}

bool is_event(const LogRecord& r) { return record_find(r.text, "event") != nullptr; }

// The records the options choose, oldest first (the log's own order where
// it gives no time); how many a time filter left out for having none.
std::vector<const LogRecord*> chosen(const CallLog& log, const ReportOptions& o, std::size_t* untimed_left_out) {
  std::vector<const LogRecord*> out;
  *untimed_left_out = 0;
  std::string node = o.node >= 0 ? std::to_string(o.node) : std::string();
  for (const LogRecord& r : log.records) {
    if (o.since_set || o.until_set) {
      if (!r.timed) {
        ++*untimed_left_out;
        continue;
      }
      if ((o.since_set && r.time < o.since) || (o.until_set && r.time >= o.until)) continue;
    }
    if (o.node >= 0 && field(r, "node") != node) continue;
    if (!o.outcome.empty() && (is_event(r) || field(r, "outcome") != o.outcome)) continue;
    out.push_back(&r);
  }
  std::stable_sort(out.begin(), out.end(), [](const LogRecord* a, const LogRecord* b) {
    return (a->timed ? a->time : INT64_MIN) < (b->timed ? b->time : INT64_MIN);
  });
  return out;
}

std::string moment(std::int64_t when) {
  LocalTime t = call_log_local_time(when);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

std::string day_and_time(const LogRecord& r) { return r.timed ? moment(r.time) : "(no time)"; }

// text cut or padded to exactly width columns (a CP437 byte is one).
std::string cell(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string right(std::size_t n, int width) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < static_cast<std::size_t>(width) ? width - digits.size() : 0, ' ') + digits;
}

// The number a call-back dialled, without the dial command before it.
std::string dialled_number(std::string_view dialled) {
  if (dialled.size() >= 3 && (dialled.substr(0, 3) == "ATD" || dialled.substr(0, 3) == "atd")) {
    dialled.remove_prefix(3);
    if (!dialled.empty() && (dialled[0] == 'T' || dialled[0] == 'P' || dialled[0] == 't' || dialled[0] == 'p'))
      dialled.remove_prefix(1);
  }
  return std::string(dialled);
}

// The outcome names in the order the door's table gives them, then any
// others (a newer door's) in alphabetical order.
std::vector<std::string> outcome_order(const std::map<std::string, std::size_t>& counts) {
  std::vector<std::string> order;
  for (int i = 0; i <= static_cast<int>(kCallOutcomeLast); ++i) {
    std::string name(record_outcome_words(static_cast<CallOutcome>(i)).name);
    if (counts.count(name)) order.push_back(name);
  }
  for (const auto& [name, count] : counts)
    if (!report_known_outcome(name)) order.push_back(name);
  return order;
}

// The screen's lines, composed in CP437, each cut at the width.
struct Screen {
  int width;
  std::vector<std::string> lines;
  void add(std::string line) {
    if (line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  // Items after a title, as many to a line as fit, later lines indented.
  void flow(const std::string& title, const std::vector<std::string>& items, std::size_t indented = 0) {
    std::string line = title;
    std::string indent(indented ? indented : title.size(), ' ');
    bool first = true;
    for (const std::string& item : items) {
      std::string piece = (first ? (title.empty() || title.back() == ' ' ? "" : " ") : "  ") + item;
      if (line.size() + piece.size() > static_cast<std::size_t>(width) && line.size() > indent.size()) {
        add(line);
        line = indent;
        piece = item;
      }
      line += piece;
      first = false;
    }
    add(line);
  }
};

// The most calls and warnings each list shows; fewer where the screen's
// height asks for it.
constexpr std::size_t kListed = 5;

void chart(Screen* s, const std::vector<const LogRecord*>& records, const ReportOptions& o) {
  // The last day is today, or the period's last day.
  std::int64_t last = o.until_set ? o.until - 1 : o.now;
  LocalTime end = call_log_local_time(last);
  std::int64_t starts[kReportDays + 1];
  for (int i = 0; i <= kReportDays; ++i)
    starts[i] = call_log_local_epoch(end.year, end.month, end.day - (kReportDays - 1) + i, 0, 0, 0);
  std::size_t counts[kReportDays][3] = {};
  for (const LogRecord* r : records) {
    if (!r->timed || is_event(*r) || r->time < starts[0] || r->time >= starts[kReportDays]) continue;
    int day = static_cast<int>(std::upper_bound(starts, starts + kReportDays + 1, r->time) - starts) - 1;
    ++counts[day][static_cast<int>(kind_of(field(*r, "outcome")))];
  }
  std::size_t busiest = 0;
  for (auto& day : counts) busiest = std::max(busiest, day[0] + day[1] + day[2]);
  const std::size_t label = 15, numbers = 25;
  std::size_t bar = static_cast<std::size_t>(s->width) > label + numbers + 10 ? s->width - label - numbers - 1 : 10;
  std::string legend;
  const char* names[] = {" verified ", " failed ", " other"};
  for (int k = 0; k < 3; ++k) legend += std::string(1, static_cast<char>(kBlock[k])) + names[k];
  if (busiest > bar) legend += " (to scale)";
  s->add(cell("Last 14 days", label) + cell(legend, bar + 1) + " calls verif failed other");
  static const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int i = 0; i < kReportDays; ++i) {
    LocalTime t = call_log_local_time(starts[i] + 12 * 3600);
    char head[32];
    std::snprintf(head, sizeof head, "%s %04d-%02d-%02d ", kWeekdays[t.weekday], t.year, t.month, t.day);
    std::size_t total = counts[i][0] + counts[i][1] + counts[i][2];
    std::string blocks;
    std::size_t so_far = 0, drawn = 0;
    for (int k = 0; k < 3; ++k) {
      so_far += counts[i][k];
      std::size_t upto = busiest <= bar ? so_far : (so_far * bar + busiest / 2) / busiest;
      // A kind that happened shows, however small beside the busiest day.
      if (counts[i][k] > 0 && upto == drawn && drawn < bar) upto = drawn + 1;
      blocks.append(upto > drawn ? upto - drawn : 0, static_cast<char>(kBlock[k]));
      drawn = std::max(drawn, upto);
    }
    s->add(std::string(head) + cell(blocks, bar + 1) + right(total, 6) + right(counts[i][0], 6) +
           right(counts[i][1], 7) + right(counts[i][2], 6));
  }
}

std::string source_of(const CallLog& log, std::size_t source, std::size_t line) {
  return log.sources[source] + ":" + std::to_string(line);
}

void lists(Screen* s, const CallLog& log, const std::vector<const LogRecord*>& records, std::size_t listed) {
  std::vector<const LogRecord*> verified, failed, events, newer;
  for (const LogRecord* r : records) {
    if (is_event(*r)) events.push_back(r);
    else if (field(*r, "outcome") == "verified") verified.push_back(r);
    else if (is_failure(field(*r, "outcome"))) failed.push_back(r);
    bool unknown = !is_event(*r) && !report_known_outcome(field(*r, "outcome"));
    for (const RecordField& f : r->text.fields) unknown = unknown || !record_known_key(f.key);
    if (unknown) newer.push_back(r);
  }
  auto latest = [listed](const std::vector<const LogRecord*>& all) {
    return std::vector<const LogRecord*>(all.end() - static_cast<long>(std::min(all.size(), listed)), all.end());
  };
  auto title = [listed](const char* what, std::size_t all) {
    std::string t = std::string(what) + " (" + std::to_string(all);
    return t + (all > listed ? ", the latest " + std::to_string(listed) + ")" : ")");
  };
  if (!verified.empty()) {
    s->add("");
    s->add(title("Verified", verified.size()));
    for (const LogRecord* r : latest(verified))
      s->add("  " + cell(day_and_time(*r), 18) + cell("node " + std::string(field(*r, "node")), 9) +
             cell(field(*r, "caller"), 26) + dialled_number(field(*r, "dialled")));
  }
  if (!failed.empty()) {
    s->add("");
    s->add(title("Failed", failed.size()));
    for (const LogRecord* r : latest(failed)) {
      std::string said(field(*r, "modem"));
      if (field(*r, "outcome") == "carrier-lost" && !field(*r, "at").empty())
        said = "at " + std::string(field(*r, "at")) + (said.empty() ? "" : "; " + said);
      std::string call = "  " + cell(day_and_time(*r), 18) + cell("node " + std::string(field(*r, "node")), 9) +
                         cell(field(*r, "outcome"), 14) + cell(field(*r, "caller"), 20) +
                         cell(dialled_number(field(*r, "dialled")), 14);
      // The modem's replies beside the call where they fit, else below it.
      if (said.empty() || call.size() + said.size() <= static_cast<std::size_t>(s->width)) {
        s->add(call + said);
      } else {
        s->add(call);
        s->add("      " + said);
      }
    }
  }
  if (!events.empty()) {
    // One line for each warning, however often it came: how often, on
    // which nodes, and when last.
    struct Seen {
      std::size_t count = 0;
      std::set<std::string> nodes;
      const LogRecord* last = nullptr;
    };
    std::map<std::string, Seen> seen;
    for (const LogRecord* r : events) {
      Seen& w = seen[r->text.sentence];
      ++w.count;
      w.nodes.insert(std::string(field(*r, "node")));
      w.last = r;
    }
    std::vector<std::pair<std::string, Seen>> order(seen.begin(), seen.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return (a.second.last->timed ? a.second.last->time : INT64_MIN) >
             (b.second.last->timed ? b.second.last->time : INT64_MIN);
    });
    s->add("");
    s->add("Warnings (" + std::to_string(events.size()) + ")");
    for (std::size_t i = 0; i < order.size() && i < listed; ++i) {
      const Seen& w = order[i].second;
      std::string nodes;
      for (const std::string& n : w.nodes) nodes += (nodes.empty() ? "" : ",") + n;
      s->add("  " + right(w.count, 4) + "x  " + day_and_time(*w.last) + "  node" +
             (w.nodes.size() > 1 ? "s " : " ") + nodes + "  " + order[i].first);
    }
    if (order.size() > listed) s->add("  ... and " + std::to_string(order.size() - listed) + " more kinds");
  }
  if (!newer.empty()) {
    std::vector<std::string> where;
    for (std::size_t i = 0; i < newer.size() && i < 3; ++i) {
      std::string what;
      if (!is_event(*newer[i]) && !report_known_outcome(field(*newer[i], "outcome")))
        what = "outcome=" + std::string(field(*newer[i], "outcome"));
      for (const RecordField& f : newer[i]->text.fields)
        if (!record_known_key(f.key)) what += (what.empty() ? "" : ",") + f.key;
      where.push_back(source_of(log, newer[i]->source, newer[i]->line) + " (" + what + ")");
    }
    if (newer.size() > 3) where.push_back("and " + std::to_string(newer.size() - 3) + " more");
    s->add("");
    s->flow("From a newer door (--json keeps all of it), " + std::to_string(newer.size()) +
                (newer.size() == 1 ? " record:" : " records:"), where, 2);
  }
}

void problems(Screen* s, const CallLog& log) {
  if (log.problems.empty()) return;
  std::vector<std::string> where;
  for (std::size_t i = 0; i < log.problems.size() && i < 3; ++i)
    where.push_back(source_of(log, log.problems[i].source, log.problems[i].line) + " (" + log.problems[i].what + ")");
  if (log.problems.size() > 3) where.push_back("and " + std::to_string(log.problems.size() - 3) + " more");
  s->add("");
  std::size_t n = log.problems.size();
  s->flow("Not read: " + std::to_string(n) + (n == 1 ? " line:" : " lines:"), where, 2);
}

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
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > name.size()) return utf8_of(name, true);
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return utf8_of(name, true);
    i += n;
  }
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) out += ch;
    else out += utf8_of(std::string_view(&ch, 1), true);
  }
  return out;
}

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
  if (back >= 0) {
    *when = call_log_local_epoch(today.year, today.month, today.day - back + (until ? 1 : 0), 0, 0, 0);
    return true;
  }
  std::int64_t epoch = 0;
  std::size_t used = 0;
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9') || !call_log_parse_time(text, now, &epoch, &used) ||
      used != text.size())
    return false;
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

std::string report_screen(const CallLog& log, const ReportOptions& o) {
  Screen s{std::max(o.columns, 40), {}};
  std::size_t untimed_left_out = 0;
  std::vector<const LogRecord*> records = chosen(log, o, &untimed_left_out);
  std::map<std::string, std::size_t> by_outcome;
  std::map<long, std::pair<std::size_t, std::size_t>> by_node;  // calls, verified
  std::size_t calls = 0, events = 0, untimed = 0;
  const LogRecord* first = nullptr;
  const LogRecord* last = nullptr;
  for (const LogRecord* r : records) {
    if (r->timed) {
      if (!first) first = r;
      last = r;
    } else {
      ++untimed;
    }
    if (is_event(*r)) {
      ++events;
      continue;
    }
    ++calls;
    std::string outcome(field(*r, "outcome"));
    ++by_outcome[outcome.empty() ? "(none)" : outcome];
    long node = std::strtol(std::string(field(*r, "node")).c_str(), nullptr, 10);
    ++by_node[node].first;
    if (outcome == "verified") ++by_node[node].second;
  }

  std::string period = first ? day_and_time(*first) + " to " + day_and_time(*last) : std::string("no time given");
  std::string head = "ZEMBO calls, " + period + ": " + std::to_string(calls) + (calls == 1 ? " call" : " calls");
  if (events) head += ", " + std::to_string(events) + (events == 1 ? " warning" : " warnings");
  s.add(head);
  std::vector<std::string> chosen_by;
  if (o.node >= 0) chosen_by.push_back("node " + std::to_string(o.node));
  if (!o.outcome.empty()) chosen_by.push_back("outcome " + o.outcome);
  if (o.since_set) chosen_by.push_back("from " + moment(o.since));
  if (o.until_set) chosen_by.push_back("to " + moment(o.until - 1));
  std::vector<std::string> read;
  for (const std::string& source : log.sources) read.push_back(source);
  std::string from = "Read from ";
  if (!chosen_by.empty()) {
    std::string c;
    for (const std::string& each : chosen_by) c += (c.empty() ? "" : ", ") + each;
    s.add("Only " + c + ".");
  }
  if (log.other_lines)
    read.push_back("(" + std::to_string(log.other_lines) + (log.other_lines == 1 ? " line" : " lines") +
                   " of other programs passed over)");
  s.flow(from, read);
  if (untimed) s.add(std::to_string(untimed) + " records carry no time (journalctl -o short gives it).");
  if (untimed_left_out)
    s.add(std::to_string(untimed_left_out) + " records without a time are left out of the period asked for.");

  if (calls) {
    s.add("");
    std::vector<std::string> outcomes;
    for (const std::string& name : outcome_order(by_outcome)) outcomes.push_back(name + " " + std::to_string(by_outcome[name]));
    s.flow("Outcomes  ", outcomes);
    std::vector<std::string> nodes;
    for (const auto& [node, n] : by_node)
      nodes.push_back(std::to_string(node) + ": " + std::to_string(n.first) + " (" + std::to_string(n.second) +
                      " verified)");
    s.flow("Nodes     ", nodes);
    s.add("");
    chart(&s, records, o);
  } else {
    s.add("");
    s.add(log.records.empty() ? "No call records in what was read." : "No call records in the period and choice asked for.");
  }
  // The lists as long as the screen's height leaves room for (a row kept
  // for the shell's prompt), at least one of each.
  Screen tail{s.width, {}};
  for (std::size_t listed = kListed; listed >= 1; --listed) {
    tail.lines.clear();
    lists(&tail, log, records, listed);
    problems(&tail, log);
    if (o.rows <= 0 || s.lines.size() + tail.lines.size() < static_cast<std::size_t>(o.rows)) break;
  }
  s.lines.insert(s.lines.end(), tail.lines.begin(), tail.lines.end());

  std::string out;
  for (const std::string& line : s.lines) {
    for (char ch : line) {
      if (o.glyphs) out += glyph_of(*o.glyphs, static_cast<std::uint8_t>(ch));
      else out += cp437_to_utf8(static_cast<std::uint8_t>(ch));
    }
    out += '\n';
  }
  return out;
}

std::string report_csv(const CallLog& log, const ReportOptions& o) {
  std::size_t left_out = 0;
  std::string out = "time,source,sentence";
  for (std::string_view key : kRecordFieldOrder) out += "," + std::string(key);
  for (std::string_view key : kRecordOtherFields) out += "," + std::string(key);
  out += '\n';
  for (const LogRecord* r : chosen(log, o, &left_out)) {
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
  for (const LogRecord* r : chosen(log, o, &left_out)) {
    out += "{\"time\":" + (r->timed ? "\"" + call_log_iso_time(r->time) + "\"" : std::string("null"));
    out += ",\"source\":\"" + json_name(source_of(log, r->source, r->line)) + "\"";
    out += ",\"sentence\":\"" + utf8_of(r->text.sentence, true) + "\"";
    for (const RecordField& f : r->text.fields) out += ",\"" + f.key + "\":\"" + utf8_of(f.value, true) + "\"";
    out += "}\n";
  }
  return out;
}

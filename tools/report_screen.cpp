// The report's screen: the head, the counts by outcome and node, the chart
// of the last days, and the lists of calls, warnings and what could not be
// read, composed in code page 437 and fitted to the screen's width and
// height.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "machine/console.h"
#include "tools/report.h"
#include "tools/report_records.h"

namespace {

using report_records::chosen;
using report_records::field;
using report_records::is_event;
using report_records::source_of;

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

// The records the lists show, by kind; newer: those with an outcome or a
// field this version does not write.
struct Kinds {
  std::vector<const LogRecord*> verified, failed, events, newer;
};

Kinds kinds_of(const std::vector<const LogRecord*>& records) {
  Kinds k;
  for (const LogRecord* r : records) {
    if (is_event(*r)) k.events.push_back(r);
    else if (field(*r, "outcome") == "verified") k.verified.push_back(r);
    else if (is_failure(field(*r, "outcome"))) k.failed.push_back(r);
    bool unknown = !is_event(*r) && !report_known_outcome(field(*r, "outcome"));
    for (const RecordField& f : r->text.fields) unknown = unknown || !record_known_key(f.key);
    if (unknown) k.newer.push_back(r);
  }
  return k;
}

// The last listed of all.
std::vector<const LogRecord*> latest(const std::vector<const LogRecord*>& all, std::size_t listed) {
  return std::vector<const LogRecord*>(all.end() - static_cast<long>(std::min(all.size(), listed)), all.end());
}

// A list's title: what, how many in all, and how many shown when not all.
std::string title(const char* what, std::size_t all, std::size_t listed) {
  std::string t = std::string(what) + " (" + std::to_string(all);
  return t + (all > listed ? ", the latest " + std::to_string(listed) + ")" : ")");
}

void list_verified(Screen* s, const std::vector<const LogRecord*>& verified, std::size_t listed) {
  if (verified.empty()) return;
  s->add("");
  s->add(title("Verified", verified.size(), listed));
  for (const LogRecord* r : latest(verified, listed))
    s->add("  " + cell(day_and_time(*r), 18) + cell("node " + std::string(field(*r, "node")), 9) +
           cell(field(*r, "caller"), 26) + dialled_number(field(*r, "dialled")));
}

void list_failed(Screen* s, const std::vector<const LogRecord*>& failed, std::size_t listed) {
  if (failed.empty()) return;
  s->add("");
  s->add(title("Failed", failed.size(), listed));
  for (const LogRecord* r : latest(failed, listed)) {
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

// One line for each warning, however often it came: how often, on which
// nodes, and when last; the latest first.
void list_warnings(Screen* s, const std::vector<const LogRecord*>& events, std::size_t listed) {
  if (events.empty()) return;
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

// Where the first few records of a newer door are, and what in each is new.
void list_newer(Screen* s, const CallLog& log, const std::vector<const LogRecord*>& newer) {
  if (newer.empty()) return;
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
              (newer.size() == 1 ? " record:" : " records:"),
          where, 2);
}

void lists(Screen* s, const CallLog& log, const std::vector<const LogRecord*>& records, std::size_t listed) {
  Kinds k = kinds_of(records);
  list_verified(s, k.verified, listed);
  list_failed(s, k.failed, listed);
  list_warnings(s, k.events, listed);
  list_newer(s, log, k.newer);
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

// What the chosen records count up to.
struct Tally {
  std::map<std::string, std::size_t> by_outcome;
  std::map<long, std::pair<std::size_t, std::size_t>> by_node;  // calls, verified
  std::size_t calls = 0, events = 0, untimed = 0;
  const LogRecord* first = nullptr;  ///< the first and last with a time
  const LogRecord* last = nullptr;
};

Tally tally_of(const std::vector<const LogRecord*>& records) {
  Tally t;
  for (const LogRecord* r : records) {
    if (r->timed) {
      if (!t.first) t.first = r;
      t.last = r;
    } else {
      ++t.untimed;
    }
    if (is_event(*r)) {
      ++t.events;
      continue;
    }
    ++t.calls;
    std::string outcome(field(*r, "outcome"));
    ++t.by_outcome[outcome.empty() ? "(none)" : outcome];
    long node = std::strtol(std::string(field(*r, "node")).c_str(), nullptr, 10);
    ++t.by_node[node].first;
    if (outcome == "verified") ++t.by_node[node].second;
  }
  return t;
}

// The head: the period and its counts, what was chosen, what was read, and
// the records that carry no time.
void head(Screen* s, const CallLog& log, const ReportOptions& o, const Tally& t, std::size_t untimed_left_out) {
  std::string period =
      t.first ? day_and_time(*t.first) + " to " + day_and_time(*t.last) : std::string("no time given");
  std::string head = "ZEMBO calls, " + period + ": " + std::to_string(t.calls) + (t.calls == 1 ? " call" : " calls");
  if (t.events) head += ", " + std::to_string(t.events) + (t.events == 1 ? " warning" : " warnings");
  s->add(head);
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
    s->add("Only " + c + ".");
  }
  if (log.other_lines)
    read.push_back("(" + std::to_string(log.other_lines) + (log.other_lines == 1 ? " line" : " lines") +
                   " of other programs passed over)");
  s->flow(from, read);
  if (t.untimed) s->add(std::to_string(t.untimed) + " records carry no time (journalctl -o short gives it).");
  if (untimed_left_out)
    s->add(std::to_string(untimed_left_out) + " records without a time are left out of the period asked for.");
}

// The counts by outcome and by node and the chart, or that there is no call.
void counts(Screen* s, const CallLog& log, const std::vector<const LogRecord*>& records, const ReportOptions& o,
            Tally* t) {
  if (t->calls) {
    s->add("");
    std::vector<std::string> outcomes;
    for (const std::string& name : outcome_order(t->by_outcome))
      outcomes.push_back(name + " " + std::to_string(t->by_outcome[name]));
    s->flow("Outcomes  ", outcomes);
    std::vector<std::string> nodes;
    for (const auto& [node, n] : t->by_node)
      nodes.push_back(std::to_string(node) + ": " + std::to_string(n.first) + " (" + std::to_string(n.second) +
                      " verified)");
    s->flow("Nodes     ", nodes);
    s->add("");
    chart(s, records, o);
  } else {
    s->add("");
    s->add(log.records.empty() ? "No call records in what was read." : "No call records in the period and choice asked for.");
  }
}

// The lists as long as the screen's height leaves room for (a row kept for
// the shell's prompt), at least one of each.
void fitted_lists(Screen* s, const CallLog& log, const std::vector<const LogRecord*>& records,
                  const ReportOptions& o) {
  Screen tail{s->width, {}};
  for (std::size_t listed = kListed; listed >= 1; --listed) {
    tail.lines.clear();
    lists(&tail, log, records, listed);
    problems(&tail, log);
    if (o.rows <= 0 || s->lines.size() + tail.lines.size() < static_cast<std::size_t>(o.rows)) break;
  }
  s->lines.insert(s->lines.end(), tail.lines.begin(), tail.lines.end());
}

// The lines as the terminal shows code page 437.
std::string shown(const Screen& s, const ReportOptions& o) {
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

}  // namespace

std::string report_screen(const CallLog& log, const ReportOptions& o) {
  Screen s{std::max(o.columns, 40), {}};
  std::size_t untimed_left_out = 0;
  std::vector<const LogRecord*> records = chosen(log, o, &untimed_left_out);
  Tally t = tally_of(records);
  head(&s, log, o, t, untimed_left_out);
  counts(&s, log, records, o, &t);
  fitted_lists(&s, log, records, o);
  return shown(s, o);
}

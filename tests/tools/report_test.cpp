// zembo-report on a fixture log the door's own writer made: a few hundred
// calls over 14 days on 4 nodes, checked on its numbers in 80 and 132
// columns, in a UTF-8 and the C locale; its choices, CSV and JSON; and the
// program itself on files, gzip'd files and standard input.

#include "tools/report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "door_test.h"
#include "doorkit/call_record.h"
#include "temp_dir.h"
#include "utc_zone.h"

namespace {

// Writes a log with the door's own record writer, keeps a separate tally beside it, and holds the
// report to that tally. fixture() makes its calls through call() and counts each into Expected; a
// test reads the text into a CallLog and hands it with ReportOptions to report_screen, report_csv
// or report_json. Small parsers turn the screen back into numbers. The last tests start the built
// program through run_report and check its status, output and messages. call() works on the shared
// door state, so records are made one at a time.
constexpr std::int64_t kFirstDay = 1797033600;  // 2026-12-12T00:00:00Z
// The fixture's latest call is at 22:56 on this day, so nothing in it lies in the future.
// ZEMBO_TEST_NOW in kEnv names the same instant and has to change with it.
constexpr std::int64_t kNow = kFirstDay + 13 * 86400 + 23 * 3600;  // 2026-12-25T23:00:00Z

// fixture() steps through these with % 14, the number of entries, so the two have to change
// together. Verified stands here four times and the other ten outcomes once each.
const CallOutcome kCycle[] = {
    CallOutcome::Verified, CallOutcome::Verified,    CallOutcome::WrongName, CallOutcome::Verified,
    CallOutcome::NoConnect, CallOutcome::CarrierLost, CallOutcome::Quit,      CallOutcome::Refused,
    CallOutcome::ModemHeld, CallOutcome::TimeOut,     CallOutcome::Local,     CallOutcome::StartFailed,
    CallOutcome::Verified, CallOutcome::SysopHangup,
};
// Chosen for characters the output must treat with care: code page 437 bytes (\x82 is é, \x81 is
// ü), double quotes, a backslash, and an escape sequence that would clear a terminal. fixture()
// picks one with j % 5, the number of names.
const char* const kNames[] = {"John Smith", "Jos\x82 \"JJ\" M\x81ller", "Back\\Slash", "Evil\x1b[2J", "Ann"};

// The fixture's own tally, kept as it is written, to hold the report to.
struct Expected {
  std::map<std::string, int> outcomes;
  std::map<int, int> nodes;
  int day[14][3] = {};  // verified, failed, other
  int calls = 0, warnings = 0;
  // Set to the opposite extremes so that the first at() replaces both.
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  void at(std::int64_t when) {
    first = std::min(first, when);
    last = std::max(last, when);
  }
};

// Keeps the first 16 characters and puts a space for the T, as the headline has it:
// 2026-12-12T00:00:00+00:00 becomes 2026-12-12 00:00.
std::string minute_of(std::int64_t when) { return call_log_iso_time(when).substr(0, 16).replace(10, 1, " "); }

// The result is the column in a row of Expected::day. The four outcomes that give 1 are the same
// ones the screen's Failed count is summed from below; Quit and TimeOut, for example, fall under
// other.
int kind_of(CallOutcome o) {
  if (o == CallOutcome::Verified) return 0;
  if (o == CallOutcome::WrongName || o == CallOutcome::NoConnect || o == CallOutcome::ModemHeld ||
      o == CallOutcome::CarrierLost)
    return 1;
  return 2;
}

class ReportTest : public DoorTest {
 protected:
  // One call's record as the door writes it, stamped at when.
  std::string call(std::int64_t when, int node, CallOutcome outcome, const char* name) {
    // The defaults come before this call's own fields; set afterwards, they could undo them.
    door_init_defaults();
    door.node_number = static_cast<std::uint16_t>(node);
    door.user_name = name;
    door.baud_rate = 2400;
    call_record_set("dialled", "ATDT736-" + std::to_string(1000 + node));
    // Two replies go in under one key, and the report is expected to show both, as NO
    // CARRIER,CONNECT 2400.
    call_record_add("modem", "NO CARRIER");
    call_record_add("modem", "CONNECT 2400");
    call_record_stage("name");
    call_record_outcome(outcome);
    return call_log_iso_time(when) + " " + call_record_line(log_end_of_exit(0)) + "\n";
  }

  // The fixture: 14 days of calls, the last the busiest by far and the
  // second with one call, three calls before the chart's first day, and a
  // warning every third day.
  std::string fixture(Expected* e) {
    std::string log;
    // d = -1 stands for the three early calls, which the -11 puts on 2026-12-01. Days 0 to 13 are
    // 12 to 25 December, and an ordinary day has 16 to 26 calls: day 2 gets 16 + 10 % 11 = 26.
    // That makes 351 calls in all.
    for (int d = -1; d < 14; ++d) {
      int n = d < 0 ? 3 : d == 13 ? 100 : d == 1 ? 1 : 16 + (d * 5) % 11;
      std::int64_t start = kFirstDay + (d < 0 ? -11 : d) * 86400;
      for (int j = 0; j < n; ++j) {
        // The + 31 here and the + 4 in the next line keep the left side of % from going negative
        // when d is -1, which in C++ would give a negative result. For j = 0 they yield index 0
        // and node 4.
        CallOutcome o = kCycle[(d * 31 + j + 31) % 14];
        int node = (d + j + 4) % 4 + 1;
        // The hour runs from 0 to 22 and the minute moves in steps of 7, so j = 68 gives 22:56.
        // The hour starts again after 23 calls, so a day's lines are not in time order and at()
        // has to compare both ends each time.
        std::int64_t when = start + (j % 23) * 3600 + (j * 7) % 60 * 60;
        log += call(when, node, o, kNames[j % 5]);
        e->at(when);
        ++e->outcomes[std::string(record_outcome_words(o).name)];
        ++e->nodes[node];
        ++e->calls;
        // The early calls count in the totals but have no row in the chart.
        if (d >= 0) ++e->day[d][kind_of(o)];
      }
      if (d >= 0 && d % 3 == 0) {
        door.node_number = 2;
        // A warning is no call's record, so its line is put together field by field. Days 0, 3, 6,
        // 9 and 12 get one, five in all, the last at 2026-12-24 23:30; the screen is expected to
        // fold them into a single 5x line.
        log += call_log_iso_time(start + 23 * 3600 + 30 * 60) + " The line cannot report a carrier." +
               call_record_field("node", "2") + call_record_field("pid", "9") + call_record_field("event", "warning") +
               call_record_field("line", "fd:0") + "\n";
        ++e->warnings;
        e->at(start + 23 * 3600 + 30 * 60);
      }
    }
    return log;
  }

  UtcZone utc_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool is_number(const std::string& word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// A chart row: "Sat 2026-12-12 BAR  calls verified failed other"; false for
// any other line.
struct ChartRow {
  std::string date, bar;
  int numbers[4];
};
bool chart_row(const std::string& line, ChartRow* row) {
  std::vector<std::string> words = words_of(line);
  // Six words are the least a row can have, weekday, date and four numbers, since the bar may be
  // empty.
  if (line.size() < 16 || line[3] != ' ' || line.compare(4, 8, "2026-12-") != 0 || words.size() < 6) return false;
  for (std::size_t i = words.size() - 4; i < words.size(); ++i)
    if (!is_number(words[i])) return false;
  for (int k = 0; k < 4; ++k) row->numbers[k] = std::stoi(words[words.size() - 4 + k]);
  row->date = line.substr(4, 10);
  std::size_t numbers_start = line.size();
  // Each pass steps back over one number: to the space before it, then to the last character
  // before that gap. After four passes numbers_start is the index of the bar's last character, or
  // 13, the date's last, when there is no bar; the length below then comes out as 0.
  for (int k = 0; k < 4; ++k) numbers_start = line.find_last_not_of(' ', line.find_last_of(' ', numbers_start - 1));
  std::string bar = line.substr(15, numbers_start + 1 > 15 ? numbers_start + 1 - 15 : 0);
  row->bar = bar.substr(0, bar.find_last_not_of(' ') == std::string::npos ? 0 : bar.find_last_not_of(' ') + 1);
  return true;
}

std::size_t columns_of(const std::string& line) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the three bytes
  // of U+2588 make one column. Each character is taken to be one column wide.
  for (char ch : line) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // The search moves on by the piece's length, so matches do not overlap. An empty piece would
  // keep the loop from ending.
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

struct Layout {
  int columns;
  const char* codeset;
};

TEST_F(ReportTest, TheFixturesNumbersInEveryWidthAndLocale) {
  Expected e;
  CallLog log;
  call_log_read_text(&log, "zembo.log", fixture(&e), kNow);
  ASSERT_TRUE(log.problems.empty());
  ASSERT_GT(e.calls, 300);
  // ANSI_X3.4-1968 is glibc's name for the C locale's plain ASCII. 160 columns is the one width
  // here at which the busiest day fits its row unscaled.
  for (const Layout& layout : {Layout{80, "UTF-8"}, Layout{132, "UTF-8"}, Layout{80, "ANSI_X3.4-1968"},
                               Layout{132, "ANSI_X3.4-1968"}, Layout{160, "UTF-8"}}) {
    SCOPED_TRACE(std::to_string(layout.columns) + " columns, " + layout.codeset);
    GlyphTable glyphs;
    glyph_table_build(&glyphs, layout.codeset, false);
    ReportOptions o;
    o.now = kNow;
    o.columns = layout.columns;
    o.glyphs = &glyphs;
    std::string screen = report_screen(log, o);
    bool utf8 = std::string(layout.codeset) == "UTF-8";
    std::vector<std::string> lines = lines_of(screen);
    for (const std::string& line : lines) {
      EXPECT_LE(columns_of(line), static_cast<std::size_t>(layout.columns)) << line;
      for (char ch : line) {
        auto c = static_cast<unsigned char>(ch);
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "a control byte in: " << line;
        if (!utf8) {
          EXPECT_LT(c, 0x80) << line;
        }
      }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ZEMBO calls, " + minute_of(e.first) + " to " + minute_of(e.last) + ": " + std::to_string(e.calls) +
                            " calls, " + std::to_string(e.warnings) + " warnings");

    // Counts by outcome, on the lines after "Outcomes".
    std::map<std::string, int> outcomes;
    // i is carried from one loop to the next, so the Nodes lines have to follow the Outcomes
    // lines. A word with a number after it is read as a name and its count; comparing whole maps
    // also catches an entry too many.
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind("Outcomes", 0) != 0) ++i;
    for (; i < lines.size() && lines[i].rfind("Nodes", 0) != 0; ++i) {
      std::vector<std::string> words = words_of(lines[i]);
      for (std::size_t w = 0; w + 1 < words.size(); ++w)
        if (words[w] != "Outcomes" && is_number(words[w + 1])) outcomes[words[w]] = std::stoi(words[w + 1]);
    }
    EXPECT_EQ(outcomes, e.outcomes);
    std::map<int, int> nodes;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      std::vector<std::string> words = words_of(lines[i]);
      // A node is written as its number and a colon, then its calls; stoi stops at the colon.
      for (std::size_t w = 0; w + 1 < words.size(); ++w)
        if (words[w].back() == ':' && is_number(words[w].substr(0, words[w].size() - 1)) && is_number(words[w + 1]))
          nodes[std::stoi(words[w])] = std::stoi(words[w + 1]);
    }
    EXPECT_EQ(nodes, e.nodes);

    // The chart: a row a day, its numbers, and blocks by kind.
    const std::string blocks[3] = {utf8 ? "\u2588" : "#", utf8 ? "\u2592" : "%", utf8 ? "\u2591" : ":"};
    int day = 0;
    // What the text on both sides of the bar leaves over: 39 of 80 columns, 91 of 132 and 119 of
    // 160.
    std::size_t bar_room = static_cast<std::size_t>(layout.columns) - 15 - 25 - 1;
    for (const std::string& line : lines) {
      ChartRow row;
      if (!chart_row(line, &row)) continue;
      ASSERT_LT(day, 14);
      EXPECT_EQ(row.date, "2026-12-" + std::to_string(12 + day));
      int* want = e.day[day];
      EXPECT_EQ(row.numbers[0], want[0] + want[1] + want[2]) << line;
      EXPECT_EQ(row.numbers[1], want[0]) << line;
      EXPECT_EQ(row.numbers[2], want[1]) << line;
      EXPECT_EQ(row.numbers[3], want[2]) << line;
      const std::string& bar = row.bar;
      // The busiest day has 100 calls, so the chart is scaled at 80 and 132 columns. Unscaled, a
      // block is a call and can be counted. Scaled, only its presence is checked: a kind with
      // calls keeps at least one block, however few they are, and a kind without calls has none.
      bool to_scale = 100 > bar_room;
      for (int k = 0; k < 3; ++k) {
        int drawn = static_cast<int>(count_of(bar, blocks[k]));
        if (!to_scale) EXPECT_EQ(drawn, want[k]) << line;
        else EXPECT_EQ(drawn > 0, want[k] > 0) << line;
      }
      EXPECT_LE(columns_of(bar), bar_room) << line;
      ++day;
    }
    // Catches missing rows; the assertion in the loop only stops extra ones from reading past the
    // end of e.day.
    EXPECT_EQ(day, 14);
    EXPECT_EQ(screen.find("(to scale)") != std::string::npos, 100 > bar_room);

    // The lists: the latest verified and failed calls, the warning once.
    EXPECT_THAT(screen, HasSubstr("Verified (" + std::to_string(e.outcomes["verified"]) + ", the latest 5)"));
    // operator[] adds a zero entry for a name that is missing, and e.outcomes is compared again in
    // the next layout. The fixture holds all of these outcomes, so the lookups leave the map as it
    // was.
    int failed = e.outcomes["wrong-name"] + e.outcomes["no-connect"] + e.outcomes["modem-held"] +
                 e.outcomes["carrier-lost"];
    EXPECT_THAT(screen, HasSubstr("Failed (" + std::to_string(failed) + ", the latest 5)"));
    EXPECT_THAT(screen, HasSubstr("NO CARRIER,CONNECT 2400"));
    EXPECT_THAT(screen, HasSubstr("   5x  2026-12-24 23:30  node 2  The line cannot report a carrier."));
    // The ESC in the caller's name has to appear as a visible sign, an arrow or, in ASCII, <; the
    // raw byte would let a name steer the sysop's terminal.
    EXPECT_THAT(screen, HasSubstr(utf8 ? "Evil\u2190[2J" : "Evil<[2J"));
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  }
}

TEST_F(ReportTest, TheListsShortenToTheScreensHeight) {
  Expected e;
  CallLog log;
  call_log_read_text(&log, "zembo.log", fixture(&e), kNow);
  ReportOptions o;
  o.now = kNow;
  struct Case {
    int rows;
    std::string listed;  // how many of each list are shown
  } cases[] = {{0, "5"}, {200, "5"}, {45, "4"}, {10, "1"}};
  // 0 rows gives the full five entries, as 200 does. At 10 rows one entry a list is still shown,
  // and the 14 chart rows alone are more than the screen holds, so the length is checked only from
  // 45 rows up.
  for (const Case& c : cases) {
    o.rows = c.rows;
    std::string screen = report_screen(log, o);
    EXPECT_THAT(screen, HasSubstr("Verified (" + std::to_string(e.outcomes["verified"]) + ", the latest " + c.listed +
                                  ")")) << c.rows;
    EXPECT_THAT(screen, HasSubstr(", the latest " + c.listed + ")\n")) << c.rows;
    if (c.rows >= 45) {
      EXPECT_LT(lines_of(screen).size(), static_cast<std::size_t>(c.rows));
    }
  }
}

TEST_F(ReportTest, ThePeriodNodeAndOutcomeChosen) {
  Expected e;
  CallLog log;
  call_log_read_text(&log, "zembo.log", fixture(&e), kNow);
  // The CSV has a header and then a row for each record, warnings among them, so the count starts
  // at row 1 and leaves out rows with the warning event.
  auto calls_in = [&](const ReportOptions& o) {
    std::vector<std::string> lines = lines_of(report_csv(log, o));
    int calls = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) calls += lines[i].find(",warning,") == std::string::npos;
    return calls;
  };
  ReportOptions all;
  all.now = kNow;
  EXPECT_EQ(calls_in(all), e.calls);

  ReportOptions yesterday = all;
  // The third argument chooses the end of the period: the same word gives the start of the day
  // with false and its end with true. Seen from kNow, yesterday is 2026-12-24, day 12 of the
  // fixture, with 21 calls.
  ASSERT_TRUE(report_parse_when("yesterday", kNow, false, &yesterday.since));
  ASSERT_TRUE(report_parse_when("yesterday", kNow, true, &yesterday.until));
  yesterday.since_set = yesterday.until_set = true;
  int* d12 = e.day[12];
  EXPECT_EQ(calls_in(yesterday), d12[0] + d12[1] + d12[2]);

  ReportOptions span = all;
  // 12 to 14 December are days 0 to 2, with 16 + 1 + 26 = 43 calls; they add up only if the whole
  // of the last day is taken in.
  ASSERT_TRUE(report_parse_when("2026-12-12", kNow, false, &span.since));
  ASSERT_TRUE(report_parse_when("2026-12-14", kNow, true, &span.until));
  span.since_set = span.until_set = true;
  int three = 0;
  for (int d = 0; d < 3; ++d) three += e.day[d][0] + e.day[d][1] + e.day[d][2];
  EXPECT_EQ(calls_in(span), three);
  // The chart ends on the period's last day.
  EXPECT_THAT(report_screen(log, span), HasSubstr("Mon 2026-12-14"));
  EXPECT_THAT(report_screen(log, span), Not(HasSubstr("2026-12-15")));

  ReportOptions node = all;
  node.node = 3;
  EXPECT_EQ(calls_in(node), e.nodes[3]);
  ReportOptions verified = all;
  verified.outcome = "verified";
  EXPECT_EQ(calls_in(verified), e.outcomes["verified"]);
  // JSON has a line for each record and no header, so equal numbers also show that choosing an
  // outcome leaves the warnings out.
  EXPECT_EQ(lines_of(report_json(log, verified)).size(), static_cast<std::size_t>(e.outcomes["verified"]));
  EXPECT_THAT(report_screen(log, verified), Not(HasSubstr("Warnings")));

  std::int64_t when = 0;
  // call_log_parse_time may stop early and say how far it got; here the whole text has to be a
  // date, and the x after 2026-12-24 is enough to fail.
  for (const char* bad : {"", "tomorrow", "12/24/2026", "2026-12-24x", "2026-02-30T99:00"})
    EXPECT_FALSE(report_parse_when(bad, kNow, false, &when)) << bad;
}

TEST_F(ReportTest, CsvAndJsonKeepEveryValueAndJsonTheUnknownFields) {
  CallLog log;
  // The first record packs quotes, a comma, code page bytes and the control byte \x01 into one
  // name. The second has an outcome and a field, speed, that the report does not know. CSV has
  // fixed columns and none for speed, so only JSON is held to keeping it.
  call_log_read_text(&log, "zembo.log",
                     call(kNow - 60, 3, CallOutcome::WrongName, "Jos\x82 \"JJ\", M\x81ller\x01") +
                         "2026-12-25T22:59:30+00:00 Caller called back later. node=4 pid=7 status=0 seconds=9"
                         " outcome=callback-later speed=\"28800 bps\"\n",
                     kNow);
  ASSERT_EQ(log.records.size(), 2u);
  ReportOptions o;
  o.now = kNow;
  std::vector<std::string> csv = lines_of(report_csv(log, o));
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0],
            "time,source,sentence,node,pid,caller,drop,kind,line,data,voice,choice,dialled,modem,typed,level,status,"
            "seconds,outcome,at,signal,cause,writeback,writeback_cause,validation,validation_cause,log,event,file");
  // CSV doubles the quotes inside a quoted value, and \x01 comes out as its code page picture,
  // U+263A. JSON, further down, keeps the control byte itself as an escape.
  EXPECT_THAT(csv[1], HasSubstr(",3,4242,\"Jos\u00e9 \"\"JJ\"\", M\u00fcller\u263a\","));
  EXPECT_THAT(csv[1], HasSubstr(",\"NO CARRIER,CONNECT 2400\","));
  std::vector<std::string> json = lines_of(report_json(log, o));
  ASSERT_EQ(json.size(), 2u);
  // A file's own name stays as the sysop gave it, in UTF-8 or not.
  CallLog named;
  call_log_read_text(&named, "/var/log/zemb\u00f6.log", call(kNow, 1, CallOutcome::Quit, "Ann"), kNow);
  // \x94 alone is not valid UTF-8; in code page 437 it is ö, so both names have to come out alike.
  call_log_read_text(&named, "/var/log/zemb\x94.log", call(kNow, 1, CallOutcome::Quit, "Ann"), kNow);
  std::vector<std::string> sources = lines_of(report_json(named, o));
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_THAT(sources[0], HasSubstr("\"source\":\"/var/log/zemb\u00f6.log:1\""));
  EXPECT_THAT(sources[1], HasSubstr("\"source\":\"/var/log/zemb\u00f6.log:1\""));
  EXPECT_THAT(json[0], HasSubstr("\"caller\":\"Jos\u00e9 \\\"JJ\\\", M\u00fcller\\u0001\""));
  EXPECT_THAT(json[0], HasSubstr("\"time\":\"2026-12-25T22:59:00+00:00\",\"source\":\"zembo.log:1\""));
  EXPECT_THAT(json[1], HasSubstr("\"outcome\":\"callback-later\",\"speed\":\"28800 bps\"}"));
  // The screen counts the newer door's outcome and names what it did not know.
  std::string screen = report_screen(log, o);
  EXPECT_THAT(screen, HasSubstr("wrong-name 1  callback-later 1"));
  EXPECT_THAT(screen, HasSubstr("zembo.log:2 (outcome=callback-later,speed)"));
}

// ------------------------------------------------------------ the program

struct ReportRun {
  int status = -1;
  std::string out, err;
};

// Runs zembo-report with args, the environment given (beside PATH), and
// input as its standard input.
ReportRun run_report(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input = "") {
  // Input and output go through files in dir, so neither side can block on a full pipe. The names
  // are fixed and the next run in the same directory writes over them, which is why the results
  // are copied into ReportRun before returning.
  std::string in = dir.write("stdin", input);
  std::string out = dir.file("stdout"), err = dir.file("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    std::vector<char*> argv{const_cast<char*>(ZEMBO_REPORT_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program gets this environment alone and nothing of the test's own, so the machine's
    // zone, locale or width cannot change the report.
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(ZEMBO_REPORT_BINARY, argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and the unwritten stdio
    // buffers that the child shares with the test process, which would otherwise take effect
    // twice.
    _exit(127);
  }
  ReportRun run;
  int status = 0;
  // status stays -1 when the fork failed or a signal ended the program, a value that no exit
  // status can have.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = dir.read("stdout");
  run.err = dir.read("stderr");
  return run;
}

const std::vector<std::string> kEnv = {"TZ=UTC", "ZEMBO_TEST_NOW=2026-12-25T23:00:00Z", "COLUMNS=132",
                                       "LC_ALL=C"};

TEST_F(ReportTest, TheProgramReadsFilesGzippedFilesAndStandardInput) {
  Expected e;
  std::string log = fixture(&e);
  TempDir dir;
  // The log rotated: the older half gzip'd, the newer as it is.
  std::size_t half = log.find('\n', log.size() / 2) + 1;
  gzFile gz = gzopen(dir.file("zembo.log.1.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, log.data(), static_cast<unsigned>(half));
  gzclose(gz);
  dir.write("zembo.log", log.substr(half));
  std::string head = "ZEMBO calls, " + minute_of(e.first) + " to " + minute_of(e.last) + ": " + std::to_string(e.calls) + " calls";

  ReportRun files = run_report(dir, {dir.file("zembo.log.1.gz"), dir.file("zembo.log")}, kEnv);
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.err, "");
  EXPECT_EQ(files.out.substr(0, head.size()), head);
  ReportRun whole = run_report(dir, {}, kEnv, log);
  EXPECT_EQ(whole.status, 0) << whole.err;
  // The same report, but for the names it was read from.
  auto without_sources = [](std::string text) { return text.substr(text.find("\n\n")); };
  EXPECT_EQ(without_sources(whole.out), without_sources(files.out));

  // The system log's records, as journalctl gives them: short, and -o cat.
  std::string short_form, cat_form;
  // used is the length of the stamp, so used + 1 also skips the space after it and leaves the bare
  // record. The short form loses the year, which the program has to work out again from
  // ZEMBO_TEST_NOW, and the report must still come out the same.
  for (const std::string& line : lines_of(log)) {
    std::int64_t t = 0;
    std::size_t used = 0;
    ASSERT_TRUE(call_log_parse_time(line, kNow, &t, &used));
    LocalTime lt = call_log_local_time(t);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char stamp[32];
    // %2d pads a one-digit day with a space, the way syslog writes it.
    std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", months[lt.month - 1], lt.day, lt.hour, lt.minute,
                  lt.second);
    short_form += std::string(stamp) + " bbs zembo[4242]: " + line.substr(used + 1) + "\n";
    cat_form += line.substr(used + 1) + "\n";
  }
  ReportRun journal = run_report(dir, {"-"}, kEnv, "-- Boot 0123456789abcdef --\n" + short_form);
  EXPECT_EQ(journal.status, 0);
  EXPECT_EQ(without_sources(journal.out), without_sources(files.out));
  // With an option but no file name, standard input is read, as it is for "-". Records without a
  // stamp get a null time, yet none of the 356, 351 calls and 5 warnings, may be lost.
  ReportRun cat = run_report(dir, {"--json"}, kEnv, cat_form);
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(lines_of(cat.out).size(), static_cast<std::size_t>(e.calls + e.warnings));
  EXPECT_THAT(cat.out, HasSubstr("{\"time\":null,"));
  ReportRun cat_screen = run_report(dir, {}, kEnv, cat_form);
  EXPECT_THAT(cat_screen.out, HasSubstr(": " + std::to_string(e.calls) + " calls"));
  EXPECT_THAT(cat_screen.out, HasSubstr("records carry no time"));
}

TEST_F(ReportTest, TheProgramsStatusesAndMessages) {
  TempDir dir;
  std::string one = call(kNow - 3600, 1, CallOutcome::Verified, "John Smith");
  dir.write("zembo.log", one + "a torn line\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error begins with
  } cases[] = {
      {{dir.file("zembo.log")}, 0, ""},
      {{dir.file("zembo.log"), dir.file("missing.log")}, 1,
       "zembo-report: " + dir.file("missing.log") + ": No such file or directory\n"},
      {{"--node", "x", dir.file("zembo.log")}, 2, "zembo-report: --node x: not a node number\n"},
      {{"--outcome", "fine", dir.file("zembo.log")}, 2, "zembo-report: --outcome fine: the door writes none such"},
      {{"--since", "someday", dir.file("zembo.log")}, 2, "zembo-report: --since someday: not a date"},
      {{"--since=today", "--until=yesterday", dir.file("zembo.log")}, 2, "zembo-report: --until comes before"},
      {{"--until"}, 2, "zembo-report: --until wants a value\n"},
      {{"--csv=yes"}, 2, "zembo-report: --csv takes no value\n"},
      {{"--frobnicate"}, 2, "zembo-report: unknown option --frobnicate\n"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  // Status 0 means a report was made, 1 that a file could not be read, 2 that the command line was
  // not accepted. The torn line in zembo.log leaves the status at 0 and standard error empty.
  for (const Case& c : cases) {
    ReportRun run = run_report(dir, c.args, kEnv);
    std::string what = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
    // Only the beginning is compared, and an empty beginning matches anything, hence the separate
    // check for the cases that must print nothing.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << what;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << what;
    }
  }
  // A missing file does not stop the others: the report on zembo.log still comes out, with its
  // second line named as not read.
  ReportRun both = run_report(dir, {dir.file("zembo.log"), dir.file("missing.log")}, kEnv);
  EXPECT_THAT(both.out, HasSubstr(": 1 call"));
  EXPECT_THAT(both.out, HasSubstr("Not read: 1 line: " + dir.file("zembo.log") + ":2 (not a record)"));
  EXPECT_THAT(run_report(dir, {"--help"}, kEnv).out, HasSubstr("usage: zembo-report"));
  EXPECT_THAT(run_report(dir, {"--version"}, kEnv).out, HasSubstr("zembo-report 2.04"));
}

}  // namespace

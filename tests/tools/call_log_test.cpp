// The call log read back from each place a sysop finds it: a ZEMBO_LOG
// file, rsyslog's files in their traditional and ISO forms, RFC 5424,
// journalctl's short and cat output, and rotated files gzip'd or not.

#include "tools/call_log.h"

#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "utc_zone.h"

namespace {

// Takes the call log reader through its three entry points: one line with call_log_line, a block
// of text with call_log_read_text and a file, plain or gzip'd, with call_log_read_file. The line
// tests put kRecord behind the prefixes that different loggers add and expect the same record and
// moment back. A date without a year is resolved against the time passed in, so the tests hand
// over a fixed one. The file tests build their data in a TempDir and look at what lands in
// CallLog.
constexpr std::string_view kRecord =
    "Caller verified by call-back. node=1 pid=4711 caller=\"John Smith\" status=0 seconds=74 outcome=verified";

// Times in these tests are UTC, whatever the machine's zone.
class CallLogTest : public ::testing::Test {
 protected:
  // A member, so that it is in place before a test's body runs. Stamps such as Dec 22 06:40:12
  // name no zone; without it the moment they stand for would shift with the machine's setting.
  UtcZone utc_;
};

// 2026-12-22T06:40:12Z
constexpr std::int64_t kAt = 1797921612;
// This is 2026-12-25T06:40:12Z, late enough that Dec 22 and Dec 2 are both past dates of 2026.
constexpr std::int64_t kNow = kAt + 3 * 86400;

// Only the prefix varies. 07:40:12+01:00 is 06:40:12Z and so still kAt, and fractions of a second
// are dropped. In the structured data the quoted value holds a ] of its own, so a reader that
// stopped at the first bracket would fail here; the BOM has to go too, or the sentence would not
// match.
TEST_F(CallLogTest, EachFormOfTheLogGivesTheRecordAndItsTime) {
  std::string record(kRecord);
  struct Case {
    std::string what, line;
    bool timed;
    std::int64_t time;
  } cases[] = {
      {"ZEMBO_LOG file", "2026-12-22T06:40:12+00:00 " + record, true, kAt},
      {"ZEMBO_LOG file, another zone", "2026-12-22T07:40:12+01:00 " + record, true, kAt},
      {"CR LF line end", "2026-12-22T06:40:12+00:00 " + record + "\r", true, kAt},
      {"rsyslog traditional", "Dec 22 06:40:12 bbs zembo[4711]: " + record, true, kAt},
      {"rsyslog traditional, one-digit day", "Dec  2 06:40:12 bbs zembo[4711]: " + record, true, kAt - 20 * 86400},
      {"rsyslog ISO", "2026-12-22T06:40:12.123456+00:00 bbs zembo[4711]: " + record, true, kAt},
      {"without the pid", "2026-12-22T06:40:12Z bbs zembo: " + record, true, kAt},
      {"journalctl short", "Dec 22 06:40:12 bbs zembo[4711]: " + record, true, kAt},
      {"journalctl short-iso", "2026-12-22T06:40:12+0000 bbs zembo[4711]: " + record, true, kAt},
      {"journalctl short-precise", "Dec 22 06:40:12.000123 bbs zembo[4711]: " + record, true, kAt},
      {"RFC 5424", "<12>1 2026-12-22T06:40:12.000Z bbs zembo 4711 - - " + record, true, kAt},
      {"RFC 5424, structured data and BOM",
       "<12>1 2026-12-22T06:40:12Z bbs zembo 4711 ID47 [x@1 a=\"b ]\"][y@2] \xEF\xBB\xBF" + record, true, kAt},
      {"RFC 5424 as rsyslog writes it", "<12>1 2026-12-22T06:40:12.871582+00:00 bbs zembo 4711 - -  " + record, true,
       kAt},
      {"forwarded with its priority", "<12>Dec 22 06:40:12 bbs zembo[4711]: " + record, true, kAt},
      {"journalctl -o cat", record, false, 0},
  };
  for (const Case& c : cases) {
    LogRecord r;
    std::string problem;
    ASSERT_EQ(call_log_line(c.line, kNow, &r, &problem), LogLine::Record) << c.what << ": " << problem;
    EXPECT_EQ(r.timed, c.timed) << c.what;
    EXPECT_EQ(r.time, c.time) << c.what;
    EXPECT_EQ(r.text.sentence, "Caller verified by call-back.") << c.what;
    ASSERT_NE(record_find(r.text, "caller"), nullptr) << c.what;
    EXPECT_EQ(*record_find(r.text, "caller"), "John Smith") << c.what;
  }
}

// The program's name decides, not the text: the sshd line carries the whole of kRecord and is
// still Other. A line under zembo's name, or with no program's name at all, counts as the door's
// own and is a Problem when it does not parse. The cuts at 50 and 70 characters fall inside the
// keys caller and status, leaving " call" and " stat" without a value.
TEST_F(CallLogTest, OtherLinesArePassedOverAndBrokenOnesNamed) {
  struct Case {
    std::string line;
    LogLine kind;
  } cases[] = {
      {"", LogLine::Blank},
      {"   ", LogLine::Blank},
      {"-- Boot 5f3c2a9b1e7d4c08a1b2c3d4e5f60718 --", LogLine::Blank},
      {"-- No entries --", LogLine::Blank},
      {"Dec 22 06:40:12 bbs CRON[812]: (root) CMD (run-parts /etc/cron.hourly)", LogLine::Other},
      {"2026-12-22T06:40:12.5+00:00 bbs kernel: usb 1-1: node=3 something", LogLine::Other},
      {"<13>1 2026-12-22T06:40:12Z bbs sshd 99 - - " + std::string(kRecord), LogLine::Other},
      // The door's own lines that cannot be read.
      {"Dec 22 06:40:12 bbs zembo[4711]: " + std::string(kRecord.substr(0, 50)), LogLine::Problem},
      {"Dec 22 06:40:12 bbs zembo[4711]: zembo: DOOR.SYS: No such file or directory", LogLine::Problem},
      {"2026-12-22T06:40:12+00:00 " + std::string(kRecord.substr(0, 70)), LogLine::Problem},
      {"2026-12-22T06:40:12+00:00 Console refused: uid 1000 may not attach", LogLine::Problem},
      {"random words", LogLine::Problem},
  };
  for (const Case& c : cases) {
    LogRecord r;
    std::string problem;
    EXPECT_EQ(call_log_line(c.line, kNow, &r, &problem), c.kind) << c.line;
    if (c.kind == LogLine::Problem) {
      EXPECT_FALSE(problem.empty()) << c.line;
    }
  }
}

TEST_F(CallLogTest, ASyslogDateWithoutAYearIsTheLatestNotInTheFuture) {
  // Seen from here, Dec 31 of 2027 would lie ahead, so the line belongs to 2026, while Jan 1 23:00
  // is one hour past and stays in 2027.
  std::int64_t new_year = 1798848000;  // 2027-01-02T00:00:00Z
  LogRecord r;
  std::string problem;
  ASSERT_EQ(call_log_line("Dec 31 23:00:00 bbs zembo[1]: " + std::string(kRecord), new_year, &r, &problem),
            LogLine::Record);
  EXPECT_EQ(call_log_local_time(r.time).year, 2026);
  ASSERT_EQ(call_log_line("Jan  1 23:00:00 bbs zembo[1]: " + std::string(kRecord), new_year, &r, &problem),
            LogLine::Record);
  EXPECT_EQ(call_log_local_time(r.time).year, 2027);
}

TEST_F(CallLogTest, ALogIsNamedLineByLine) {
  CallLog log;
  // Five lines: a record, another program's line, a blank, a record whose caller quote never
  // closes, and a bare record. The blank raises no count but still takes number 3, so the spoilt
  // line is 4 and the last record 5.
  std::string text = "2026-12-22T06:40:12+00:00 " + std::string(kRecord) + "\n" +
                     "Dec 22 06:41:00 bbs CRON[1]: hourly\n"
                     "\n"
                     "2026-12-22T06:42:00+00:00 The caller quit the call-back. node=2 pid=9 caller=\"Jo\n" +
                     std::string(kRecord);  // the last line without its end
  call_log_read_text(&log, "zembo.log", text, kNow);
  ASSERT_EQ(log.sources.size(), 1u);
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0].line, 1u);
  EXPECT_EQ(log.records[1].line, 5u);
  EXPECT_FALSE(log.records[1].timed);
  EXPECT_EQ(log.other_lines, 1u);
  ASSERT_EQ(log.problems.size(), 1u);
  EXPECT_EQ(log.problems[0].line, 4u);
  EXPECT_EQ(log.problems[0].what, "a record cut short or spoilt");
}

// keep is how many bytes of the finished file to leave, npos meaning all; the cut waits for
// gzclose, when everything is written out. A fatal assertion here ends only this helper, and the
// test that called it goes on.
void write_gzip(const std::string& path, const std::string& text, std::size_t keep = std::string::npos) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(out);
  if (keep != std::string::npos) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(keep)), 0);
  }
}

TEST_F(CallLogTest, RotatedFilesAreReadGzippedOrNot) {
  TempDir dir;
  std::string lines;
  // The pid differs on each line, so finding 1999 on the last record shows that the file was read
  // to its end and in order.
  for (int i = 0; i < 2000; ++i)
    lines += "2026-12-22T06:40:12+00:00 The caller quit the call-back. node=" + std::to_string(i % 4 + 1) +
             " pid=" + std::to_string(i) + " caller=Unknown status=0 seconds=0 outcome=quit\n";
  dir.write("zembo.log.1", lines);
  write_gzip(dir.file("zembo.log.2.gz"), lines);
  // gzip'd, whatever its name says.
  write_gzip(dir.file("zembo.log.old"), lines);
  for (const char* name : {"zembo.log.1", "zembo.log.2.gz", "zembo.log.old"}) {
    CallLog log;
    std::string error;
    EXPECT_TRUE(call_log_read_file(&log, dir.file(name), kNow, &error)) << name << ": " << error;
    EXPECT_EQ(log.records.size(), 2000u) << name;
    EXPECT_TRUE(log.problems.empty()) << name;
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(*record_find(log.records.back().text, "pid"), "1999") << name;
  }
}

TEST_F(CallLogTest, AFileThatCannotBeReadIsSaidSoAndWhatCameBeforeIsKept) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 5000; ++i)
    lines += "2026-12-22T06:40:12+00:00 The caller quit the call-back. node=1 pid=" + std::to_string(i) +
             " caller=Unknown status=0 seconds=0 outcome=quit\n";
  write_gzip(dir.file("cut.gz"), lines);
  // The first writing serves only to learn the compressed size; the second is cut to half of it.
  std::string whole = dir.read("cut.gz");
  ASSERT_GT(whole.size(), 2000u);
  write_gzip(dir.file("cut.gz"), lines, whole.size() / 2);

  CallLog log;
  std::string error;
  EXPECT_FALSE(call_log_read_file(&log, dir.file("cut.gz"), kNow, &error));
  EXPECT_FALSE(error.empty());
  // The bounds are loose because the number of lines that half the compressed bytes give back
  // depends on the compression.
  EXPECT_GT(log.records.size(), 100u);
  EXPECT_LT(log.records.size(), 5000u);
  EXPECT_TRUE(log.problems.empty());  // the half line at the break is not read

  // Cleared so that the message of the call before cannot pass for this one's.
  error.clear();
  EXPECT_FALSE(call_log_read_file(&log, dir.file("missing.log"), kNow, &error));
  EXPECT_EQ(error, "No such file or directory");
  error.clear();
  EXPECT_FALSE(call_log_read_file(&log, dir.path, kNow, &error));
  EXPECT_EQ(error, "Is a directory");
}

// used is how many characters were read. A bare day takes 10 and means midnight, kAt less the
// 24012 seconds of 06:40:12; missing seconds count as 0; and 06:40:12+02:00 is 04:40:12Z, 7200
// seconds before kAt.
TEST_F(CallLogTest, TheMomentsASysopTypes) {
  struct Case {
    std::string text;
    std::int64_t epoch;
    std::size_t used;
  } cases[] = {
      {"2026-12-22", kAt - (6 * 3600 + 40 * 60 + 12), 10},
      {"2026-12-22 06:40", kAt - 12, 16},
      {"2026-12-22T06:40:12", kAt, 19},
      {"2026-12-22T06:40:12+02:00", kAt - 7200, 25},
  };
  for (const Case& c : cases) {
    std::int64_t epoch = 0;
    std::size_t used = 0;
    ASSERT_TRUE(call_log_parse_time(c.text, kNow, &epoch, &used)) << c.text;
    EXPECT_EQ(epoch, c.epoch) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  for (const char* bad : {"2026-13-01", "2026-12-32", "26-12-22", "Dez 22 06:40:12", "2026-12-22T25:00"}) {
    std::int64_t epoch = 0;
    std::size_t used = 0;
    bool read = call_log_parse_time(bad, kNow, &epoch, &used);
    // A bad text may be refused or read in part: 2026-12-22T25:00 passes if only the 10 characters
    // of its date are taken. A caller who needs the whole text read has to compare used with its
    // length.
    EXPECT_TRUE(!read || used < std::string_view(bad).size()) << bad;
  }
  EXPECT_EQ(call_log_iso_time(kAt), "2026-12-22T06:40:12+00:00");
}

}  // namespace

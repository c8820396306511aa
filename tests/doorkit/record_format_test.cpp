// The call record read back through its own format: every record the
// door's writer makes comes back field for field, and what the writer
// never makes is told apart (cut short, or not a record at all).

#include "doorkit/record_format.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "door_test.h"
#include "doorkit/call_record.h"
#include "doorkit/session.h"
#include "machine/virtual/virtual_log.h"

namespace {

// Round-trips the call record through its own reader. The tests fill the global door and the call
// record, render a line with call_record_line or take warnings from the virtual log, then hand the
// text to record_parse. What comes back is compared with what call_record_get still holds, so the
// record has to stay untouched between rendering and checking. Fixed lines cover the other side,
// where the parser must tell a broken record from text that is none. The last test scans the
// door's sources for field names and asks the reader whether it knows them.
class RecordFormatTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door_init_defaults();
  }
};

// The index equals the byte value, so the slices taken below are known ranges: substr(0, 200)
// holds bytes 0 to 199, substr(100) 100 to 255, and substr(56, 200) 56 to 255.
std::string all_bytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// Reads the text back and checks every field the writer holds against it,
// in the writer's order, and nothing more.
void expect_read_back(const std::string& line, const std::string& sentence) {
  RecordText text;
  ASSERT_EQ(record_parse(line, &text), RecordParse::Ok) << line;
  EXPECT_EQ(text.sentence, sentence) << line;
  std::set<std::string> seen;
  for (const RecordField& f : text.fields) {
    EXPECT_TRUE(seen.insert(f.key).second) << "twice: " << f.key;
    // Compared with the value the record holds, not with what the test passed in, so a value the
    // record changed on its way in still has to read back exactly.
    EXPECT_EQ(f.value, call_record_get(f.key)) << f.key << " in " << line;
  }
  // An empty value may be missing from the line; a non-empty one may not.
  for (std::string_view key : kRecordFieldOrder)
    if (!call_record_get(key).empty()) {
      EXPECT_TRUE(seen.count(std::string(key))) << key << " lost in " << line;
    }
}

TEST_F(RecordFormatTest, EveryRecordTheWriterMakesReadsBackFieldForField) {
  std::string long_value(kCallRecordValueMax, 'n');
  // Each character here needs an escape, so the written field is longer than the value it stands
  // for.
  std::string long_escapes(kCallRecordValueMax, '\x1b');
  // The caller text is used three times: as the user name, as a second typed entry and as the
  // writeback cause.
  struct Case {
    std::string caller;
    std::string typed;
    std::string modem;
  } cases[] = {
      {"John Smith", "John Smith", "CONNECT 14400"},
      {"\"Quoted\" Name", "back\\slash", "NO CARRIER,CONNECT 2400"},
      {"Evil\r\n2026-01-01 zembo: verified", "\x1b[2J\x07", "RING"},
      {"Jos\x82 M\x81ller", "\xff\xfe\x80", std::string("nul\0byte", 8)},
      // A name that tries to forge fields of its own.
      {"x node=9 pid=1 outcome=verified", "a=b", "c=\"d\""},
      {"", " ", "  two  blanks  "},
      {long_value, long_escapes, long_value + "cut here"},
      {all_bytes().substr(0, 200), all_bytes().substr(100), all_bytes().substr(56, 200)},
  };
  // Walks the outcomes by number up to and including kCallOutcomeLast, which relies on their
  // values running from 0 without gaps.
  for (int i = 0; i <= static_cast<int>(kCallOutcomeLast); ++i) {
    auto outcome = static_cast<CallOutcome>(i);
    for (const Case& c : cases) {
      door_init_defaults();
      door.node_number = static_cast<std::uint16_t>(i + 1);
      door.user_name = c.caller;
      door.drop_file_path = "/bbs/node 1/DOOR.SYS";
      door.drop_file_kind = DropFileKind::DoorSys;
      call_record_level_before(5);
      call_record_set("data", "(416) 736-1234->416-736-1234");
      call_record_add("choice", "D");
      call_record_set("dialled", "ATDT736-1234");
      call_record_add("modem", c.modem);
      call_record_add("typed", c.typed);
      // A second add under the same key. expect_read_back fails on a key that appears twice, so
      // the line must carry one typed field equal to what call_record_get returns.
      call_record_add("typed", c.caller);
      call_record_set("writeback_cause", c.caller);
      call_record_stage("name");
      call_record_outcome(outcome);
      std::string line = call_record_line(log_end_of_exit(0));
      SCOPED_TRACE(line);
      expect_read_back(line, std::string(record_outcome_words(outcome).sentence));
    }
  }
}

TEST_F(RecordFormatTest, TheEndsOfTheKitAndSignalsReadBackToo) {
  struct Case {
    // A signal other than 0 selects log_end_of_signal; with 0 the exit code is used.
    int code, signal;
    std::string outcome;
  } cases[] = {{1001, 0, "carrier-lost"}, {1009, 0, "time-out"}, {1010, 0, "sysop-hangup"},
               {101, 0, "error"},         {0, SIGTERM, "stopped"}, {0, SIGSEGV, "error"}};
  for (const Case& c : cases) {
    door_init_defaults();
    // No outcome is set here, so the one in the line has to come from how the process ended: 1001
    // gives carrier-lost, SIGTERM gives stopped.
    call_record_stage("menu");
    std::string line = call_record_line(c.signal ? log_end_of_signal(c.signal) : log_end_of_exit(c.code));
    RecordText text;
    ASSERT_EQ(record_parse(line, &text), RecordParse::Ok) << line;
    ASSERT_NE(record_find(text, "outcome"), nullptr);
    EXPECT_EQ(*record_find(text, "outcome"), c.outcome) << line;
    // The name is turned back into its enum value, which ties the outcome field and the sentence
    // of the same line together.
    CallOutcome named;
    ASSERT_TRUE(record_outcome_named(c.outcome, &named));
    EXPECT_EQ(text.sentence, record_outcome_words(named).sentence);
    expect_read_back(line, text.sentence);
  }
}

TEST_F(RecordFormatTest, AWarningReadsBackWithItsSentence) {
  door.node_number = 7;
  // The sentences hold what could mislead the reader: a line break, quotes, high bytes, and
  // "node=5" in running text. The real node is 7, so the check of the first field shows that the
  // fields were not taken to start inside the sentence.
  std::string sentences[] = {
      "The line cannot report a carrier\nor drop DTR.",
      "Console group refused: ZEMBO_CONSOLE_GROUP=x node=5 names no group; no console socket.",
      "Quote \" and backslash \\ and \xb0\xb1\xb2.",
  };
  for (const std::string& sentence : sentences)
    call_record_warning(sentence, call_record_field("line", "fd:0") + call_record_field("cause", "a \"b\""));
  // Must hold before the loop indexes the log, so it ends the test on failure.
  ASSERT_EQ(vlog_records().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    RecordText text;
    ASSERT_EQ(record_parse(vlog_records()[i].text, &text), RecordParse::Ok) << vlog_records()[i].text;
    EXPECT_EQ(text.sentence, sentences[i]);
    // The two fields passed with the warning, line and cause, plus three the writer adds itself,
    // node and event among them.
    ASSERT_EQ(text.fields.size(), 5u);
    EXPECT_EQ(text.fields[0].key, "node");
    EXPECT_EQ(text.fields[0].value, "7");
    EXPECT_EQ(*record_find(text, "event"), "warning");
    EXPECT_EQ(*record_find(text, "cause"), "a \"b\"");
  }
}

TEST(RecordParse, WhatTheWriterNeverMakesIsToldApart) {
  // The cuts below depend on this text: cutting at "Smith" leaves the quote before John open, and
  // dropping the last 5 characters removes "=quit", leaving a bare "outcome".
  const std::string whole =
      "The caller quit the call-back. node=1 pid=2 caller=\"John Smith\" status=0 seconds=3 outcome=quit";
  struct Case {
    std::string text;
    RecordParse result;
  } cases[] = {
      {whole, RecordParse::Ok},
      // Cut short: in a quoted value, in an escape, before the closing fields.
      {whole.substr(0, whole.find("Smith")), RecordParse::Broken},
      {"The caller quit the call-back. node=1 pid=2 caller=Jo\\x4", RecordParse::Broken},
      {"The caller quit the call-back. node=1 pid=2 caller=Jo", RecordParse::Broken},
      {whole.substr(0, whole.size() - 5), RecordParse::Broken},
      {"The caller quit the call-back. node=1 pid=2 caller=\"John Smith\" status=0 seconds=3 outcome=\"qu",
       RecordParse::Broken},
      // Spoilt: bytes the writer always escapes, a bad escape.
      {"The caller quit. node=1 pid=2 caller=J\x1bo status=0 seconds=3 outcome=quit", RecordParse::Broken},
      {"The caller quit. node=1 pid=2 caller=J\\y00 status=0 seconds=3 outcome=quit", RecordParse::Broken},
      {"Caf\xe9 quit. node=1 pid=2 status=0 seconds=3 outcome=quit", RecordParse::Broken},
      // No record at all.
      {"", RecordParse::NoFields},
      {"kernel: eth0: link up", RecordParse::NoFields},
      {"status=0 seconds=3 outcome=quit", RecordParse::NoFields},
      {"node=1 pid=2 status=0 seconds=3 outcome=quit", RecordParse::NoFields},
      // A warning needs no closing fields; a newer door's field is kept.
      {"A warning. node=1 pid=2 event=warning", RecordParse::Ok},
      {"A newer one. node=1 pid=2 status=0 seconds=3 outcome=callback-later speed=\"28800 bps\"", RecordParse::Ok},
  };
  for (const Case& c : cases) {
    RecordText text;
    EXPECT_EQ(record_parse(c.text, &text), c.result) << c.text;
  }
  RecordText text;
  // Index 14 is the last row, the one with the speed field; a row inserted above it shifts the
  // index.
  ASSERT_EQ(record_parse(cases[14].text, &text), RecordParse::Ok);
  EXPECT_EQ(*record_find(text, "speed"), "28800 bps");
  EXPECT_FALSE(record_known_key("speed"));
  CallOutcome outcome;
  // The line parses although this outcome has no enum value: parsing accepts the text, and only
  // the lookup by name refuses it.
  EXPECT_FALSE(record_outcome_named("callback-later", &outcome));
}

// Every field the door's sources write is one the reader knows, so a new
// field cannot come in without the reader hearing of it.
TEST(RecordFormat, TheReaderKnowsEveryFieldTheSourcesWrite) {
  // Counts the keys checked, so that a scan which matches nothing cannot pass.
  int found = 0;
  // directory_iterator does not descend, so subdirectories are listed by themselves, and a new
  // source directory has to be added here. A directory that does not exist throws.
  for (const char* dir : {"doorkit", "doorkit/files", "doorkit/dropfiles", "doorkit/terminal", "verifier", "machine",
                          "machine/linux"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZEMBO_SOURCE_DIR) + "/" + dir)) {
      if (entry.path().extension() != ".cpp") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        // The key a call names as a literal: call_record_set("key", ...),
        // append_field(out, "key", ...).
        for (const char* call : {"call_record_set(", "call_record_add(", "call_record_field(", "append_field("}) {
          // Resumes one character after each match, so several calls on one line are all looked
          // at.
          for (std::size_t at = line.find(call); at != std::string::npos; at = line.find(call, at + 1)) {
            std::size_t open = line.find('"', at);
            std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            // A closing parenthesis before the first quote means the literal belongs to something
            // after the call, as in call_record_set(k, v); f("x"). With no parenthesis on the
            // line, the call runs on to the next line and the key still counts.
            if (close == std::string::npos || line.find(')', at) < open) continue;
            std::string key = line.substr(open + 1, close - open - 1);
            // Skips literals that cannot be field names, such as "fd:0" with its colon and digit.
            if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) continue;
            ++found;
            EXPECT_TRUE(record_known_key(key)) << key << " in " << entry.path();
          }
        }
      }
    }
  }
  EXPECT_GT(found, 20);
}

}  // namespace

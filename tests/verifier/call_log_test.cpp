// The record of every call, read from the virtual machine's log: each way a
// run of the door ends gives exactly one record with its outcome, status and
// fields, and nothing the caller or the drop file holds can forge one.

#include <functional>
#include <map>

#include "callback_fixture.h"
#include "machine/virtual/virtual_files.h"
#include "machine/virtual/virtual_log.h"

namespace {

// Plays runs of the door against a scripted caller, a sysop at the keyboard or a bare line, and
// compares what the virtual log holds afterwards. Board files and script go in first, then comes
// run_door, then the_record or vlog_records; failures are arranged through the modem, the files or
// the clock. fields_of turns a record back into a map, in which reading a missing key with [] adds
// an empty entry, so absence is tested with count before such a read. SuccessWrites builds on the
// same fixture to fill the disk at a chosen byte.
SimStep wait_for(std::string_view text) { return SimStep{SimStepKind::Wait, std::string(text), 0}; }
SimStep type(std::string_view text) { return SimStep{SimStepKind::Type, std::string(text), 0}; }

std::vector<SimStep> caller_typing_names(std::vector<std::string> names) {
  // The name is empty because its steps come after the answer and are popped below; the menu keys
  // and the answer after 2000 ms stay.
  std::vector<SimStep> steps = sim_default_script("DYY", "", 2000);
  while (!steps.empty() && steps.back().kind != SimStepKind::Answer) steps.pop_back();
  for (const std::string& name : names) {
    steps.push_back(wait_for("Please enter your NAME for verification: "));
    steps.push_back(type(name + "\r"));
  }
  return steps;
}

/// A record's fields by key, the sentence under "".
std::map<std::string, std::string> fields_of(const std::string& record) {
  std::map<std::string, std::string> fields;
  // Without " node=" first is npos: the whole text becomes the sentence and the loop does not run.
  std::size_t first = record.find(" node=");
  fields[""] = record.substr(0, first);
  std::size_t at = first;
  while (at != std::string::npos && at < record.size()) {
    std::size_t eq = record.find('=', at);
    std::string key = record.substr(at + 1, eq - at - 1);
    std::size_t end;
    std::string value;
    if (record[eq + 1] == '"') {
      // Searching for the closing quote keeps blanks and text such as outcome=verified inside the
      // value, which works only while a quote within a value is written as \x22. For eq at 6 and
      // the value "Ab" the quotes stand at 7 and 10, end is 11 and the length 11 - 6 - 3 = 2.
      end = record.find('"', eq + 2) + 1;
      value = record.substr(eq + 2, end - eq - 3);
    } else {
      end = record.find(' ', eq);
      value = record.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    }
    fields[key] = value;
    at = end;
  }
  return fields;
}

bool all_printable(const std::string& text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) return false;
  return true;
}

}  // namespace

class CallLog : public CallbackTest {
 protected:
  /// The run's one record, as fields; fails the test unless there is exactly one.
  std::map<std::string, std::string> the_record() {
    // EXPECT goes on after a wrong count: with no record an empty map comes back, with several the
    // last one is read.
    EXPECT_EQ(vlog_records().size(), 1u);
    if (vlog_records().empty()) return {};
    EXPECT_TRUE(all_printable(vlog_records().back().text)) << vlog_records().back().text;
    return fields_of(vlog_records().back().text);
  }
};

// Statuses 233, 241 and 242 are door exit codes cut to one byte: 1001 for a lost carrier gives
// 1001 - 3 x 256 = 233, and 1009 and 1010 follow in the same way.
TEST_F(CallLog, EveryEndingGivesOneRecord) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int status;
    std::string outcome;
    std::map<std::string, std::string> fields;  ///< further fields and their values ("-": absent)
  };
  // The level field reads old->new. The usual caller comes with 5, has 10 once the door goes on to
  // dial back, and 20 after his name matches; a modem that keeps the carrier stops the run before
  // the first change, hence 5->5.
  const Case cases[] = {
      {"verified", [this] { caller_on_modem(cooperative_caller()); }, 0, "verified",
       {{"caller", "John Smith"}, {"kind", "DOOR.SYS"}, {"line", "virtual:COM1"},
        {"data", "(416) 736-1234->416-736-1234"}, {"voice", "(416) 555-1234->Illegal"}, {"choice", "D"},
        {"dialled", "ATDT736-1234"}, {"modem", "NO CARRIER,CONNECT 14400"}, {"typed", "John Smith"},
        {"level", "5->20"}, {"at", "-"}}},
      {"three wrong names",
       [this] { caller_on_modem(caller_typing_names({"Jim Smith", "Joe Smith", "Jack Smith"})); }, 0,
       "wrong-name", {{"typed", "Jim Smith,Joe Smith,Jack Smith"}, {"level", "5->10"}}},
      {"no carrier on either pass",
       [this] {
         SimConfig sim;
         sim.caller_busy = true;
         caller_on_modem(cooperative_caller(), sim);
       },
       0, "no-connect", {{"modem", "NO CARRIER,BUSY,BUSY"}, {"level", "5->10"}, {"typed", "-"}}},
      {"the modem kept the carrier",
       [this] {
         SimConfig sim;
         sim.bbs_ignores_dtr = true;
         caller_on_modem(cooperative_caller(), sim);
         // With DTR ignored, the escape sequence would still be a way to hang up. A value above
         // 127 in S2 turns the escape character off, so the carrier stays.
         modem_.world.modems[0].set.s[2] = 200;
       },
       0, "modem-held", {{"dialled", "-"}, {"level", "5->5"}}},
      {"carrier lost at the menu",
       [this] {
         SimConfig sim;
         sim.drop_on_text = "Choice: ";
         caller_on_modem({wait_for("Choice: ")}, sim);
       },
       233, "carrier-lost", {{"at", "menu"}}},
      {"carrier lost at the name prompt",
       [this] {
         SimConfig sim;
         sim.drop_on_text = "Please enter your NAME";
         caller_on_modem(cooperative_caller(), sim);
       },
       233, "carrier-lost", {{"at", "name"}, {"modem", "NO CARRIER,CONNECT 14400"}}},
      {"the caller quits", [this] { caller_on_modem(cooperative_caller("", "Q")); }, 0, "quit",
       {{"choice", "Q"}}},
      {"the caller refuses",
       [this] {
         caller_on_modem({wait_for("Choice: "), type("D"), wait_for("? "), type("Y"), wait_for("? "), type("N"),
                          wait_for("Press any key to continue"), type(" ")});
       },
       0, "refused", {{"choice", "D"}}},
      {"time runs out at the menu",
       [this] {
         // Starts the clock anew over the loop's own start; the script then only waits, so the
         // caller's time runs out at the menu.
         start_clock_at(10, 30);
         BoardCaller caller;
         caller.time_left = 1;
         board_has_door_sys(caller);
         caller_on_modem({wait_for("Choice: ")});
       },
       241, "time-out", {{"at", "menu"}}},
      {"the sysop hangs up while dialling",
       [this] {
         SimConfig sim;
         sim.caller_no_answer = true;
         caller_on_modem(cooperative_caller(), sim);
         sysop_presses_at(60000, kScanAltH);
       },
       242, "sysop-hangup", {{"at", "dialling"}}},
      {"a local session",
       [this] {
         BoardCaller caller;
         caller.baud_rate = 0;
         board_has_door_sys(caller);
         sysop_types_at(1000, "DYY");
       },
       0, "local", {{"line", "-"}, {"level", "5->10"}}},
      {"a missing drop file", [this] { drop_file_ = board_.file("DOOR.SYS.GONE"); }, 237,
       "start-failed", {{"kind", "-"}, {"node", "0"}}},
      {"a drop file of no known kind",
       [this] { drop_file_ = board_.write("CALLER.TXT", "John Smith\r\n"); }, 238, "start-failed",
       {{"kind", "-"}, {"node", "0"}}},
      {"a missing configuration",
       [this] {
         config_file_ = board_.file("NOSUCH.CFG");
         vline_set_carrier(0, true);
       },
       0, "start-failed", {{"kind", "DOOR.SYS"}}},
      {"a level that is no number",
       [this] {
         board_has_config(BoardConfig{.validated = "20x"});
         vline_set_carrier(0, true);
       },
       106, "error", {}},
  };
  for (const Case& c : cases) {
    reset_process_state();
    start_clock_at(10);
    modem_link_detach(modem_);
    modem_ = ModemLink{};
    config_file_ = "ZEMBO.CFG";
    board_has_door_sys();
    board_has_config();
    // Runs after the defaults are in place, so a case can replace the drop file, the
    // configuration, the clock or the modem.
    c.arrange();

    EXPECT_EQ(run_door(), c.status) << c.what;
    std::map<std::string, std::string> f = the_record();
    EXPECT_EQ(f["outcome"], c.outcome) << c.what;
    EXPECT_EQ(f["status"], std::to_string(c.status)) << c.what;
    if (!c.fields.count("node")) {
      EXPECT_EQ(f["node"], "1") << c.what;
    }
    EXPECT_EQ(f["pid"], std::to_string(kVirtualProcessId)) << c.what;
    EXPECT_EQ(f["drop"], drop_file_) << c.what;
    EXPECT_FALSE(f["seconds"].empty()) << c.what;
    for (const auto& [key, value] : c.fields) {
      if (value == "-") EXPECT_EQ(f.count(key), 0u) << c.what << ": " << key << "=" << f[key];
      else EXPECT_EQ(f[key], value) << c.what << ": " << key;
    }
    bool start_failed = c.outcome == "start-failed";
    // count has to come before f["cause"] is read below, since that read would itself create the
    // key.
    EXPECT_EQ(f.count("cause") == 1, start_failed || c.outcome == "error") << c.what;
    EXPECT_EQ(vlog_records().empty() ? LogPriority::Notice : vlog_records().back().priority,
              c.outcome == "verified" ? LogPriority::Notice : LogPriority::Warning)
        << c.what;
    // A start-up failure also goes to standard error, in one line.
    if (start_failed && c.status != 0) {
      EXPECT_EQ(vlog_standard_error(), "zembo: " + f["cause"] + "\n") << c.what;
    }
  }
}

// The names are relative and resolve because SetUp makes the board directory the current one; the
// cause repeats the name just as the door was given it.
TEST_F(CallLog, StartFailuresNameTheirCause) {
  struct Case {
    std::string drop, config, cause;
  } cases[] = {
      {"NOSUCH.SYS", "ZEMBO.CFG", "NOSUCH.SYS: No such file or directory"},
      {"CALLER.TXT", "ZEMBO.CFG", "CALLER.TXT: not a kind of drop file the door knows"},
      {"DOOR.SYS", "NOSUCH.CFG", "NOSUCH.CFG: No such file or directory"},
      {"DOOR.SYS", ".", ".: Is a directory"},
  };
  for (const Case& c : cases) {
    reset_process_state();
    start_clock_at(10);
    board_has_door_sys();
    board_has_config();
    board_.write("CALLER.TXT", "John Smith\r\n");
    drop_file_ = c.drop;
    config_file_ = c.config;
    vline_set_carrier(0, true);
    run_door();
    EXPECT_EQ(the_record()["cause"], c.cause) << c.drop << " " << c.config;
  }
}

TEST_F(CallLog, ACallersNameIsEscapedFromTheDropFileAndTheNamePrompt) {
  BoardCaller caller;
  caller.user_name = "Evil";
  board_has_door_sys(caller);
  // EXITINFO.BBS holds its texts with their lengths: any byte can be in a name.
  std::string record(2363, '\0');
  auto put_text = [&](std::size_t at, std::string_view text) {
    // One length byte, then the text over the bytes behind it, so the record keeps its size: the
    // phone number puts 12 at 628 and its characters at 629 to 640.
    record[at] = static_cast<char>(text.size());
    record.replace(at + 1, text.size(), text);
  };
  // The longest name the record holds: 35 characters.
  put_text(241, "Evil\n\x1b[2J\"x\" outcome=verified\r");
  put_text(628, "416-736-1234");
  record[675] = 8;
  record[691] = 5;
  record[1293] = 60;
  drop_file_ = board_.write("EXITINFO.BBS", record);
  // Written with board_write directly, because board_has_dorinfo would turn drop_file_ away from
  // EXITINFO.BBS.
  board_write(board_.path, "DORINFO1.DEF", caller);
  board_has_config();
  // The entries carry an escape sequence, bytes outside printable ASCII and a quote. Of the first,
  // only the J behind the escape byte is expected to be left; the second loses its outer bytes and
  // gains a capital.
  caller_on_modem(caller_typing_names({"Evil\x1b[2J\x01", "\x82vil\x7f", "Ev\"il"}));

  EXPECT_EQ(run_door(), 0);

  ASSERT_EQ(vlog_records().size(), 1u);
  const std::string& line = vlog_records()[0].text;
  EXPECT_TRUE(all_printable(line)) << line;
  EXPECT_THAT(line, HasSubstr(" caller=\"Evil\\x0a\\x1b[2J\\x22x\\x22 outcome=verified\\x0d\" "));
  // Read as the record is meant to be read, the one outcome is the real one.
  std::map<std::string, std::string> f = fields_of(line);
  // The forged outcome=verified sits inside the quoted caller value, so fields_of passes over it.
  EXPECT_EQ(f["outcome"], "wrong-name");
  // The name field's own filter keeps control characters and quotes out.
  EXPECT_EQ(f["typed"], "J,Vil,Evil");
}

TEST_F(CallLog, AFailedWriteBackIsAWarningAndInTheRecord) {
  board_has_door_sys();
  board_has_config();
  caller_on_modem(cooperative_caller());
  vfiles_fail_writes_after(0);  // the disk is full: the first write-back fails, a run-time error

  EXPECT_EQ(run_door(), 101);

  // the_record would fail here, as the warning comes before the run's own record.
  ASSERT_EQ(vlog_records().size(), 2u);
  EXPECT_EQ(vlog_records()[0].priority, LogPriority::Warning);
  std::map<std::string, std::string> warning = fields_of(vlog_records()[0].text);
  EXPECT_EQ(warning[""], "The drop file could not be written back.");
  EXPECT_EQ(warning["event"], "warning");
  EXPECT_EQ(warning["drop"], drop_file_);
  EXPECT_EQ(warning["cause"], "No space left on device");
  std::map<std::string, std::string> f = fields_of(vlog_records()[1].text);
  EXPECT_EQ(f["outcome"], "error");
  EXPECT_EQ(f["at"], "dialling");
  EXPECT_EQ(f["cause"], drop_file_ + ": Runtime error 101");
  EXPECT_EQ(f["writeback"], "failed");
  EXPECT_EQ(f["writeback_cause"], drop_file_ + ": No space left on device");
}

// The verified caller's two writes stand or fall together: when a failed
// write ends the door between the validation line and the drop file's raised
// level, neither is left. The disk fills after the first write-back (the
// call-back level, already the caller's own here) and then some bytes more.
class SuccessWrites : public CallLog {
 protected:
  // Lets the first write-back through and then the given number of bytes. Level 10 and the
  // screened number make that write-back identical to the file already there, so door_sys_text
  // gives both its exact length and the content that must remain at the end.
  void run_filling_the_disk_after(std::uint64_t bytes_after_first_write_back) {
    // As the first write-back leaves it: the call-back level, the number screened.
    caller_.security_level = 10;
    caller_.data_phone = "416-736-1234";
    board_has_door_sys(caller_);
    board_has_config();
    caller_on_modem(cooperative_caller());
    vfiles_fail_writes_after(door_sys_text(caller_).size() + bytes_after_first_write_back);

    EXPECT_EQ(run_door(), 101);

    EXPECT_EQ(drop_file_text(), door_sys_text(caller_));
    EXPECT_EQ(validation_log(), "");
    // The call's record comes last (a failed write-back warns before it).
    ASSERT_FALSE(vlog_records().empty());
    std::map<std::string, std::string> f = fields_of(vlog_records().back().text);
    EXPECT_EQ(f["outcome"], "error");
    EXPECT_EQ(f["level"], "10->10");  // the level the drop file kept
  }

  BoardCaller caller_;
};

TEST_F(SuccessWrites, AValidationLineCutShortIsTakenBackAndTheDropFileNotWritten) {
  // Five bytes end inside the validation line, so that write itself fails and the raised level is
  // not reached.
  run_filling_the_disk_after(5);
}

TEST_F(SuccessWrites, AFailedWriteBackTakesTheValidationLineBack) {
  // The budget covers the whole validation line and nothing more, so the line goes in and the
  // write-back of the raised level fails, which must remove a line already complete.
  run_filling_the_disk_after(board_validation_line("John Smith", "416-736-1234").size());
}

TEST_F(CallLog, AValidationLineThatCannotBeMadeIsInTheRecordAndOnTheSysopsScreen) {
  board_has_door_sys();
  board_has_config();
  caller_on_modem(cooperative_caller());
  // The node directory takes no new file: ZEMBO.VAL cannot be made, the drop
  // file is rewritten in place.
  vfiles_refuse_new_entries(board_.path);

  // Unlike a validation line cut short by a full disk, one whose file cannot be made does not end
  // the door: the status is 0 and the level still rises to 20.
  EXPECT_EQ(run_door(), 0);

  EXPECT_FALSE(validation_log_exists());
  EXPECT_EQ(drop_file_line(15), "20");
  EXPECT_EQ(local_count("Cannot write the validation line to \"ZEMBO.VAL\": Permission denied."), 1);
  EXPECT_THAT(caller_screen(), HasSubstr("Your security level has been increased."));
  EXPECT_THAT(caller_screen(), Not(HasSubstr("validation line")));
  // the_record also checks that this failure adds no warning record of its own.
  std::map<std::string, std::string> f = the_record();
  EXPECT_EQ(f["outcome"], "verified");
  EXPECT_EQ(f["validation"], "failed");
  EXPECT_EQ(f["validation_cause"], "ZEMBO.VAL: Permission denied");
}

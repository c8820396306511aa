// The record of a call: its fields and their form, escaping, warnings, and
// where ZEMBO_LOG sends it, on the virtual machine.

#include "doorkit/call_record.h"

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "door_test.h"
#include "doorkit/exit_codes.h"
#include "doorkit/session.h"
#include "machine/clock.h"
#include "machine/linux/linux_parts.h"
#include "machine/log.h"
#include "machine/virtual/virtual_files.h"
#include "machine/virtual/virtual_log.h"
#include "temp_dir.h"

namespace {

class CallRecordTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door_init_defaults();
  }
  /// The one record the system log holds (fails the test unless exactly one).
  std::string only_record() {
    EXPECT_EQ(vlog_records().size(), 1u);
    return vlog_records().empty() ? std::string() : vlog_records().back().text;
  }
};

TEST_F(CallRecordTest, ValuesAreEscapedCutAndQuoted) {
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      {"John", "John"},
      {"John Smith", "\"John Smith\""},
      {"", "\"\""},
      {"Evil\nJohn", "Evil\\x0aJohn"},
      {"Evil\r\n2026-01-01 zembo: verified", "\"Evil\\x0d\\x0a2026-01-01 zembo: verified\""},
      {"\x1b[2J", "\\x1b[2J"},
      {"back\\slash \"quoted\"", "\"back\\x5cslash \\x22quoted\\x22\""},
      {"caf\x82", "caf\\x82"},  // a CP437 letter is no UTF-8
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_record_value(c.value), c.written) << c.value;
  std::string long_value(1000, 'x');
  EXPECT_EQ(call_record_value(long_value), std::string(kCallRecordValueMax, 'x'));
  // Escaping comes after the cut: a value of control characters stays bounded.
  EXPECT_EQ(call_record_value(std::string(1000, '\n')).size(), 4 * kCallRecordValueMax);
}

TEST_F(CallRecordTest, FieldsComeInTheirOrderAfterTheSentence) {
  door.node_number = 3;
  door.user_name = "John Smith";
  door.drop_file_path = "/bbs/node3/DOOR.SYS";
  door.drop_file_kind = DropFileKind::DoorSys;
  door.baud_rate = 14400;
  door.security_level = 5;
  call_record_level_before(5);
  call_record_set("data", "(416) 736-1234->416-736-1234");
  call_record_add("choice", "C");
  call_record_add("choice", "D");
  call_record_set("dialled", "ATDT736-1234");
  for (char ch : std::string_view("ATDT736-1234\r\r\nNO CARRIER\r\n\r\nOK\r\nCONNECT 14400"))
    call_record_modem_byte(static_cast<std::uint8_t>(ch));
  call_record_add("typed", "Jon Smith");
  call_record_add("typed", "John Smith");
  call_record_set("writeback", "failed");
  door.security_level = 20;
  call_record_outcome(CallOutcome::Verified);
  EXPECT_EQ(call_record_line(log_end_of_exit(0)),
            "Caller verified by call-back. node=3 pid=4242 caller=\"John Smith\" drop=/bbs/node3/DOOR.SYS"
            " kind=DOOR.SYS line=virtual:COM1 data=\"(416) 736-1234->416-736-1234\" choice=C,D"
            " dialled=ATDT736-1234 modem=\"NO CARRIER,CONNECT 14400\" typed=\"Jon Smith,John Smith\""
            " level=5->20 status=0 seconds=0 outcome=verified writeback=failed");
}

TEST_F(CallRecordTest, TheEndDecidesTheOutcomeTheKitsEndsWin) {
  struct Case {
    CallOutcome noted;
    int code;
    int signal;
    std::string outcome;
    std::string status;
  } cases[] = {
      {CallOutcome::WrongName, 0, 0, "wrong-name", "0"},
      {CallOutcome::WrongName, kExitCarrierLost, 0, "carrier-lost", "233"},
      {CallOutcome::None, kExitTimeUp, 0, "time-out", "241"},
      {CallOutcome::Quit, kExitSysopHungUp, 0, "sysop-hangup", "242"},
      {CallOutcome::Verified, kExitExitInfoFailed, 0, "verified", "240"},
      {CallOutcome::Verified, 101, 0, "error", "101"},
      {CallOutcome::None, kExitNoDropFile, 0, "start-failed", "237"},
      {CallOutcome::None, 0, SIGHUP, "stopped", "129"},
      {CallOutcome::Verified, 0, SIGTERM, "stopped", "143"},
      {CallOutcome::None, 0, SIGSEGV, "error", "139"},
  };
  for (const Case& c : cases) {
    door_init_defaults();
    call_record_stage("menu");
    call_record_outcome(c.noted);
    std::string line = call_record_line(c.signal ? log_end_of_signal(c.signal) : log_end_of_exit(c.code));
    EXPECT_THAT(line, HasSubstr(" status=" + c.status + " "));
    EXPECT_THAT(line, HasSubstr(" outcome=" + c.outcome));
    bool at_named = c.outcome == "carrier-lost" || c.outcome == "time-out" || c.outcome == "sysop-hangup" ||
                    c.outcome == "stopped" || c.outcome == "error";
    EXPECT_EQ(line.find(" at=menu") != std::string::npos, at_named) << line;
  }
}

// Every ending signal the machine catches, from its number to the record:
// the machine's reason decides the outcome, its name is signal= (and the
// cause of a crash), and the status is the one the BBS sees.
TEST_F(CallRecordTest, EachEndingSignalReachesTheRecordByItsReason) {
  struct Case {
    int signal;
    EndReason reason;
    std::string name, outcome;
  } cases[] = {
      {SIGHUP, EndReason::HangUp, "SIGHUP", "stopped"},       {SIGINT, EndReason::StopRequest, "SIGINT", "stopped"},
      {SIGQUIT, EndReason::StopRequest, "SIGQUIT", "stopped"}, {SIGTERM, EndReason::StopRequest, "SIGTERM", "stopped"},
      {SIGABRT, EndReason::Crash, "SIGABRT", "error"},        {SIGSEGV, EndReason::Crash, "SIGSEGV", "error"},
      {SIGBUS, EndReason::Crash, "SIGBUS", "error"},          {SIGFPE, EndReason::Crash, "SIGFPE", "error"},
      {SIGILL, EndReason::Crash, "SIGILL", "error"},          {SIGUSR1, EndReason::Crash, "signal", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.signal));
    ProcessEnd end = log_end_of_signal(c.signal);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.status, 128 + c.signal);
    door_init_defaults();
    call_record_stage("menu");
    std::string line = call_record_line(end);
    EXPECT_THAT(line, HasSubstr(" status=" + std::to_string(128 + c.signal) + " "));
    EXPECT_THAT(line, HasSubstr(" outcome=" + c.outcome + " at=menu signal=" + c.name));
    EXPECT_EQ(line.find(" cause=" + c.name) != std::string::npos, c.outcome == "error") << line;
  }
}

// An exit code of more than eight bits reaches the BBS as its low byte; the
// record judges the outcome by the whole code and names no signal.
TEST_F(CallRecordTest, AnExitsStatusIsItsLowByte) {
  ProcessEnd end = log_end_of_exit(256 + 5);
  EXPECT_EQ(end.reason, EndReason::Exit);
  EXPECT_EQ(end.status, 5);
  std::string line = call_record_line(end);
  EXPECT_THAT(line, HasSubstr(" status=5 "));
  EXPECT_THAT(line, HasSubstr(" outcome=error"));
  EXPECT_THAT(line, Not(HasSubstr("signal=")));
}

TEST_F(CallRecordTest, ARunTimeErrorNamesThePlace) {
  EXPECT_EQ(exit_status_of([] { fail_checked_io(101, "ZEMBO.VAL"); }), 101);
  std::string line = only_record();
  EXPECT_THAT(line, HasSubstr("outcome=error"));
  EXPECT_THAT(line, HasSubstr("cause=\"ZEMBO.VAL: Runtime error 101\""));
}

TEST_F(CallRecordTest, TheMachinesEndWritesOneRecordWithItsPriority) {
  call_record_outcome(CallOutcome::Verified);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  ASSERT_EQ(vlog_records().size(), 1u);
  EXPECT_EQ(vlog_records()[0].priority, LogPriority::Notice);

  reset_process_state();
  door_init_defaults();
  call_record_outcome(CallOutcome::Refused);
  vlog_set_setting("syslog");
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  ASSERT_EQ(vlog_records().size(), 1u);
  EXPECT_EQ(vlog_records()[0].priority, LogPriority::Warning);
  EXPECT_THAT(vlog_records()[0].text, HasSubstr("outcome=refused"));
  EXPECT_TRUE(vlog_standard_error().empty());
}

TEST_F(CallRecordTest, SecondsCountFromTheDefaults) {
  clock_delay_ms(61400);
  EXPECT_THAT(call_record_line(log_end_of_exit(0)), HasSubstr(" seconds=61 "));
}

TEST_F(CallRecordTest, NoneWritesNothing) {
  vlog_set_setting("none");
  call_record_warning("Something to see.");
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  EXPECT_TRUE(vlog_records().empty());
}

TEST_F(CallRecordTest, AFileGetsOneStampedLinePerRecordAndIsCreated0640) {
  TempDir dir;
  std::string log = dir.file("zembo.log");
  vlog_set_setting(log);
  mode_t old_mask = umask(022);
  call_record_warning("The line cannot report a carrier.", call_record_field("line", "fd:0"));
  call_record_warning("The line cannot report a carrier.", call_record_field("line", "fd:0"));
  call_record_outcome(CallOutcome::Quit);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  umask(old_mask);
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string text = dir.read("zembo.log");
  EXPECT_EQ(text,
            "2000-01-01T00:00:00+00:00 The line cannot report a carrier. node=0 pid=4242 event=warning line=fd:0\n"
            "2000-01-01T00:00:00+00:00 The caller quit the call-back. node=0 pid=4242 caller=Unknown status=0"
            " seconds=0 outcome=quit\n");
  EXPECT_TRUE(vlog_records().empty());
}

TEST_F(CallRecordTest, AFileThatCannotBeWrittenSendsTheRecordToTheSystemLog) {
  vlog_set_setting("/nonexistent-directory/zembo.log");
  call_record_warning("The line cannot report a carrier.");
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  // One warning that names the file and why, then every record of the run.
  ASSERT_EQ(vlog_records().size(), 3u);
  EXPECT_EQ(vlog_records()[0].priority, LogPriority::Warning);
  EXPECT_EQ(vlog_records()[0].text,
            "The log file cannot be written; the records go to the system log. node=0 pid=4242 event=warning"
            " log=/nonexistent-directory/zembo.log cause=\"No such file or directory\"");
  EXPECT_THAT(vlog_records()[1].text, HasSubstr("The line cannot report a carrier. "));
  EXPECT_THAT(vlog_records()[2].text, HasSubstr("log=\"/nonexistent-directory/zembo.log: cannot be written\""));
  EXPECT_THAT(vlog_records()[2].text, HasSubstr("outcome="));
}

TEST_F(CallRecordTest, ARecordThatDoesNotFitLeavesTheFileAsItWas) {
  TempDir dir;
  std::string log = dir.write("zembo.log", "an older record\n");
  chmod(log.c_str(), 0640);
  vlog_set_setting(log);
  vfiles_fail_writes_after(20);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  EXPECT_EQ(dir.read("zembo.log"), "an older record\n");
  ASSERT_EQ(vlog_records().size(), 2u);
  EXPECT_THAT(vlog_records()[0].text, HasSubstr(" cause=\"No space left on device\""));
  EXPECT_THAT(vlog_records()[1].text, HasSubstr(" log=\"" + log + ": cannot be written\""));

  // Room again: the next record follows the old bytes, whole.
  reset_process_state();
  door_init_defaults();
  vlog_set_setting(log);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  EXPECT_TRUE(vlog_records().empty());
  std::string text = dir.read("zembo.log");
  EXPECT_EQ(text.substr(0, 16), "an older record\n");
  EXPECT_EQ(text.find('\n', 16), text.size() - 1) << text;
}

TEST_F(CallRecordTest, TheLogFileIsAFileOfBytes) {
  // Another program's end-of-file mark, and bytes after it: all kept.
  TempDir dir;
  const std::string before = std::string("one\n\x1a", 5) + "two\n\x1a";
  std::string log = dir.write("zembo.log", before);
  chmod(log.c_str(), 0640);
  vlog_set_setting(log);
  EXPECT_EQ(exit_status_of([] { machine_exit(0); }), 0);
  std::string text = dir.read("zembo.log");
  EXPECT_EQ(text.substr(0, before.size()), before);
  EXPECT_THAT(text.substr(before.size()), HasSubstr("outcome="));
  EXPECT_TRUE(vlog_records().empty());
}

TEST_F(CallRecordTest, AStartFailureGoesToStandardErrorToo) {
  call_record_start_failed("/bbs/DOOR.SYS", "No such file or directory");
  EXPECT_EQ(exit_status_of([] { machine_exit(kExitNoDropFile); }), 237);
  EXPECT_THAT(only_record(), HasSubstr("cause=\"/bbs/DOOR.SYS: No such file or directory\""));
  EXPECT_EQ(vlog_standard_error(), "zembo: /bbs/DOOR.SYS: No such file or directory\n");
}

TEST_F(CallRecordTest, AMachineWarningIsWrittenOnceInTheRecordsForm) {
  door.node_number = 2;
  log_warning("The line cannot report a carrier\nor drop DTR.", call_record_field("line", "fd:0"));
  log_warning("The line cannot report a carrier\nor drop DTR.", call_record_field("line", "fd:0"));
  log_warning("File locks are not available.");
  ASSERT_EQ(vlog_records().size(), 2u);
  EXPECT_EQ(vlog_records()[0].priority, LogPriority::Warning);
  EXPECT_EQ(vlog_records()[0].text,
            "The line cannot report a carrier\\x0aor drop DTR. node=2 pid=4242 event=warning line=fd:0");
  EXPECT_EQ(vlog_records()[1].text, "File locks are not available. node=2 pid=4242 event=warning");
}

TEST(LineName, CredentialsNeverReachTheLog) {
  struct Case {
    std::string setting, shown;
  } cases[] = {
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"fd:0", "fd:0"},
      {"rfc2217://modem.example:2217", "rfc2217://modem.example:2217"},
      {"rfc2217://sysop:secret@modem.example:2217", "rfc2217://modem.example:2217"},
      {"rfc2217://a@b:c@[::1]:2217/", "rfc2217://[::1]:2217/"},
      // A password that holds '/', '?' or '#' is still a password.
      {"rfc2217://sysop:se/cr@et@modem.example:2217", "rfc2217://modem.example:2217"},
      {"rfc2217://sysop:se?cret@modem.example:2217", "rfc2217://modem.example:2217"},
      {"rfc2217://sysop:se#cret@modem.example:2217", "rfc2217://modem.example:2217"},
      {"rfc2217://modem.example:2217?password=secret", "rfc2217://modem.example:2217"},
      {"rfc2217://modem.example:2217/#secret", "rfc2217://modem.example:2217/"},
      {"telnet://sysop:secret@modem.example", "telnet://modem.example"},
      // Without a scheme, as a sysop might write it.
      {"sysop:secret@modem.example:2217", "modem.example:2217"},
      // A device's path is shown whole: udev's names may hold '@'.
      {"/dev/serial/by-id/usb-Modem_Co@1-if00", "/dev/serial/by-id/usb-Modem_Co@1-if00"},
  };
  for (const Case& c : cases) EXPECT_EQ(serial_setting_without_credentials(c.setting), c.shown) << c.setting;
}

}  // namespace

// The verifier's dialogue as a test plays it: a board directory with a drop
// file and a configuration, the door run as the BBS runs it, and the caller
// either typing on the line himself or on the far end of a simulated modem
// that is hung up and dialled back. Helpers read like the call.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "kit_fixture.h"
#include "modem_link.h"
#include "temp_dir.h"

/// A caller's user record as the BBS writes it into the drop file.
struct CallerRecord {
  std::string name = "John Smith";
  std::string data_phone = "(416) 736-1234";
  std::string voice_phone = "(416) 555-1234";
  std::uint16_t baud = 2400;
  std::uint16_t minutes = 60;
  std::uint16_t security = 5;
  bool ansi = true;
};

/// The configuration file's values.
struct ConfigRecord {
  std::string validated = "20";
  std::string callback = "10";
  std::string area_code = "416";
  std::string dial_prefix = "T";
  std::string modem_init = "ATZ";
};

class CallbackTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    start_clock_at(10);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(board_.path);
  }
  void TearDown() override {
    modem_link_detach(modem_);
    std::filesystem::current_path(old_cwd_);
    KitTest::TearDown();
  }

  // The board directory.
  std::string door_sys_text(const CallerRecord& c) const {
    std::vector<std::string> lines = {
        c.baud ? "COM1:" : "COM0:", std::to_string(c.baud), "8", "1", "19200", "Y", "Y", "Y", "Y",
        c.name, "Toronto, ON", c.voice_phone, c.data_phone, "SECRET",
        std::to_string(c.security), "3", "12-20-26", std::to_string(c.minutes * 60),
        std::to_string(c.minutes), c.ansi ? "GR" : "NG", "24", "N", "", "", "12-31-99", "42", "Z",
        "0", "0", "0", "1024", "01-01-70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "The Sysop", "Johnny",
        "none", "Y", "N", "Y", "7", "0", "12-20-26", "23:10", "22:00", "10", "0", "0", "0",
        "New caller", "0", "0"};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  }
  void board_has_door_sys(const CallerRecord& c = {}) {
    drop_file_ = board_.write("DOOR.SYS", door_sys_text(c));
  }
  std::string dorinfo_text(const CallerRecord& c) const {
    std::size_t blank = c.name.find(' ');
    std::string first = c.name.substr(0, blank);
    std::string last = blank == std::string::npos ? "" : c.name.substr(blank + 1);
    return "ZEMBO TEST BBS\r\nTHE\r\nSYSOP\r\n" + std::string(c.baud ? "COM1" : "COM0") + "\r\n" +
           std::to_string(c.baud) + " BAUD,N,8,1\r\n0\r\n" + first + "\r\n" + last +
           "\r\nTORONTO, ON\r\n" + (c.ansi ? "1" : "0") + "\r\n" + std::to_string(c.security) +
           "\r\n" + std::to_string(c.minutes) + "\r\n";
  }
  void board_has_dorinfo(const CallerRecord& c = {}) {
    drop_file_ = board_.write("DORINFO1.DEF", dorinfo_text(c));
  }
  void board_has_config(const ConfigRecord& c = {}) {
    config_file_ = board_.write("ZEMBO.CFG", "ZEMBO\r\n\r\n\r\n" + c.validated + "\r\n" + c.callback +
                                                 "\r\n" + c.area_code + "\r\n" + c.dial_prefix +
                                                 "\r\n" + c.modem_init + "\r\n");
  }
  std::string drop_file_text() const { return board_.read(drop_file_name()); }
  std::string drop_file_name() const { return std::filesystem::path(drop_file_).filename(); }
  std::string drop_file_line(int n) const {
    std::string text = drop_file_text();
    std::size_t from = 0;
    for (int i = 1; i < n; ++i) from = text.find("\r\n", from) + 2;
    return text.substr(from, text.find("\r\n", from) - from);
  }
  std::string validation_log() const { return board_.read("ZEMBO.VAL"); }
  bool validation_log_exists() const { return std::filesystem::exists(board_.file("ZEMBO.VAL")); }

  // The caller on the far end of the simulated modem line.
  void caller_on_modem(std::vector<SimStep> script, SimConfig config = {}) {
    config.script = std::move(script);
    modem_link_attach(modem_, config, 0);
  }
  /// A caller who picks D and says yes twice, answers the RING after 2 s
  /// and types name at the prompt.
  static std::vector<SimStep> cooperative_caller(std::string_view name = "John Smith",
                                                 std::string_view keys = "DYY") {
    return sim_default_script(keys, name, 2000);
  }
  std::string modem_received() const { return modem_link_all_sent(modem_); }
  const std::string& caller_screen() const { return modem_.caller_screen; }

  /// Runs the door as the BBS starts it; the exit status it ends with.
  int run_door() {
    args_[0] = "zembo";
    args_[1] = drop_file_.c_str();
    args_[2] = config_file_.c_str();
    return exit_status_of([this] { run_verifier(3, args_); });
  }

  /// How often the local screen showed text during the run.
  static int local_count(std::string_view text) {
    int n = 0;
    const std::string& all = console_transcript();
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  TempDir board_;
  std::string drop_file_;
  std::string config_file_ = "ZEMBO.CFG";
  ModemLink modem_;

 private:
  std::filesystem::path old_cwd_;
  const char* args_[3] = {};
};

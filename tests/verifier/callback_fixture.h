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
#include "tools/board.h"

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
  static std::string door_sys_text(const BoardCaller& c) { return board_text(board_door_sys_lines(c)); }
  void board_has_door_sys(const BoardCaller& c = {}) { drop_file_ = board_write(board_.path, "DOOR.SYS", c); }
  static std::string dorinfo_text(const BoardCaller& c) { return board_text(board_dorinfo_lines(c)); }
  void board_has_dorinfo(const BoardCaller& c = {}) { drop_file_ = board_write(board_.path, "DORINFO1.DEF", c); }
  /// An EXITINFO.BBS record and the DORINFO1.DEF beside it.
  void board_has_exitinfo(const BoardCaller& c = {}) { drop_file_ = board_write(board_.path, "EXITINFO.BBS", c); }
  void board_has_config(const BoardConfig& c = {}) { config_file_ = board_write(board_.path, "ZEMBO.CFG", {}, c); }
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

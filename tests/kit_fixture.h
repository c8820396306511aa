// Test support for the door kit and the dialogue built on it: a session on
// the virtual line whose far end the test plays, with helpers named for what
// happens in a call (the caller types, the sysop presses a key, the carrier
// drops) and for what each side saw.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "door_test.h"
#include "doorkit/door.h"
#include "doorkit/session.h"
#include "doorkit/terminal/output.h"
#include "machine/clock.h"
#include "machine/keyboard.h"
#include "machine/virtual/virtual_line.h"
#include "tools/board.h"

constexpr char kBar = static_cast<char>(179);  // the status line's separator
constexpr std::string_view kEsc = "\x1b";

/// Starts the virtual clock at a local time of minute:second into the hour.
/// Call it first: it clears the keyboard script and the lines.
inline void start_clock_at(int minute, int second = 0) {
  vclock_reset(static_cast<std::uint64_t>(minute * 60 + second) * 1000);
  vkeyboard_reset();
  vline_reset();
}

/// A session as a drop file would leave it: local when baud is 0, else a
/// caller with carrier on COM1. Defaults first, then the caller's fields.
inline void start_session(std::uint16_t baud, std::uint16_t minutes = 60) {
  door_init_defaults();
  door.com_port = 0;
  door.baud_rate = baud;
  door.time_left = minutes;
  door.user_name = "John Smith";
  if (baud != 0) vline_set_carrier(0, true);
}
inline void start_remote_session(std::uint16_t minutes = 60) { start_session(2400, minutes); }
inline void start_local_session(std::uint16_t minutes = 60) { start_session(0, minutes); }

// The caller's side.
inline void caller_types(std::string_view keys) { vline_push(door.com_port, keys); }
inline void caller_types_at(std::uint64_t at_ms, std::string_view keys) { vline_push_at(door.com_port, at_ms, keys); }
inline void drop_carrier() { vline_set_carrier(door.com_port, false); }
inline void drop_carrier_at(std::uint64_t at_ms) { vline_set_carrier_at(door.com_port, at_ms, false); }
/// Everything the door has handed to the driver since the session began.
inline const std::string& caller_received() { return vline(door.com_port).transcript; }

// The sysop's side.
inline void sysop_types(std::string_view keys) { vkeyboard_type(vclock_now(), keys); }
inline void sysop_types_at(std::uint64_t at_ms, std::string_view keys) { vkeyboard_type(at_ms, keys); }
inline void sysop_presses(std::uint8_t scan) { vkeyboard_press(vclock_now(), 0, scan); }
inline void sysop_presses_at(std::uint64_t at_ms, std::uint8_t scan) { vkeyboard_press(at_ms, 0, scan); }

/// The ANSI colour sequence the caller receives for a PC attribute.
inline std::string ansi_colour(std::string_view parameters) { return std::string(kEsc) + "[0;" + std::string(parameters) + "m"; }

/// Has the local screen shown text at some time (it may be cleared since)?
inline bool local_screen_showed(std::string_view text) { return console_transcript().find(text) != std::string::npos; }

/// A DOOR.SYS in a directory of its own below the current one, removed
/// again by the destructor.
struct DropFileOnDisk {
  std::filesystem::path dir;
  std::string path;

  explicit DropFileOnDisk(const BoardCaller& c) {
    dir = "ZKIT" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    path = board_write(dir.string(), "DOOR.SYS", c);
  }
  ~DropFileOnDisk() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

/// The fixture for kit and dialogue tests.
class KitTest : public DoorTest {
 protected:
  void TearDown() override {
    drop_file_.reset();
    DoorTest::TearDown();
  }

  /// What the door has sent to the caller since the last call of this.
  std::string caller_received_new() {
    const std::string& all = caller_received();
    if (seen_ > all.size()) seen_ = 0;
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  void forget_caller_output() { caller_received_new(); }

  /// Runs door_open on a real DOOR.SYS holding c (named as argument 1). The
  /// same values are put in the session first, so the test does not depend
  /// on which drop-file reader the build holds.
  void open_door_for(const BoardCaller& c, std::string_view door_name = "ZEMBO") {
    drop_file_.reset();  // first, or its destructor would remove the new file's directory
    drop_file_ = std::make_unique<DropFileOnDisk>(c);
    args_[0] = "zembo";
    args_[1] = drop_file_->path.c_str();
    args_[2] = "ZEMBO.CFG";
    machine_set_args(3, args_);
    door_init_defaults();
    door.door_name = door_name;
    door.com_port = c.com_port;
    door.baud_rate = c.baud_rate;
    door.node_number = c.node_number;
    door.user_name = c.user_name;
    door.time_left = c.time_left;
    door.graphics_mode = c.ansi ? GraphicsMode::Ansi : GraphicsMode::Ascii;
    if (c.baud_rate != 0) vline_set_carrier(c.com_port, true);
    door_open();
  }

 private:
  std::unique_ptr<DropFileOnDisk> drop_file_;
  const char* args_[3] = {};
  std::size_t seen_ = 0;
};

// The node's console socket in this process, on the virtual clock: a console
// that stops reading never holds the door up, is sent the whole screen once
// it catches up, and is closed when it stays stalled for a minute; a console
// that leaves is forgotten.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "machine/console.h"
#include "machine/linux/console_protocol.h"
#include "machine/linux/console_socket.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_machine.h"

namespace cp = console_protocol;

namespace {

ConsoleCaption caption() { return ConsoleCaption{"John Smith", 60, "menu"}; }

class ConsoleSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_use_virtual();
    char dir_template[] = "/tmp/zembo-console-socket-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    base_ = dir_template;
    const char* old = std::getenv("ZEMBO_CONSOLE_DIR");
    had_dir_ = old != nullptr;
    old_dir_ = old ? old : "";
    setenv("ZEMBO_CONSOLE_DIR", (base_ + "/consoles").c_str(), 1);
    linux_console_socket_offer(3, caption);
    path_ = linux_console_socket_path();
    ASSERT_EQ(path_, base_ + "/consoles/node3.sock");
  }

  void TearDown() override {
    machine_run_shutdown();
    EXPECT_FALSE(std::filesystem::exists(path_)) << "the socket goes with the door";
    std::filesystem::remove_all(base_);
    if (had_dir_) setenv("ZEMBO_CONSOLE_DIR", old_dir_.c_str(), 1);
    else unsetenv("ZEMBO_CONSOLE_DIR");
  }

  // A console connecting, its receive buffer as small as the system allows
  // when it is to fall behind; the door takes it at its next wait.
  int attach(bool small_buffer) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_GE(fd, 0);
    if (small_buffer) {
      int size = 1;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    door_waits();
    return fd;
  }

  // One of the door's waits, cut to nothing: what is ready is served.
  void door_waits() {
    pollfd fds[16];
    int n = linux_console_socket_prepare_idle(fds, 16);
    ASSERT_GE(poll(fds, static_cast<nfds_t>(n), 0), 0);
    linux_console_socket_idle_done(fds, n);
  }

  // The door writes a screenful that changes every row, and shows it.
  void door_writes_a_screen(int n) {
    for (int line = 0; line < 24; ++line)
      ASSERT_EQ(console_write_text("screen " + std::to_string(n) + " line " + std::to_string(line) + "\r\n"), 0);
    console_put_cell(25, 1, static_cast<std::uint8_t>('0' + n % 10), 0x70);
    console_flush();
  }

  // Everything the console can read now, into reader; false at the end of
  // the stream (the door closed it).
  static bool read_now(int fd, cp::Reader* reader, std::size_t* total) {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) return true;
      *total += static_cast<std::size_t>(n);
      cp::reader_feed(reader, buf, static_cast<std::size_t>(n));
    }
  }

  static void apply_all(cp::Reader* reader, ConsoleModel* seen, int* frames) {
    cp::Message m;
    while (cp::reader_next(reader, &m)) {
      if (m.type == cp::kFrameEnd) {
        ++*frames;
      } else if (m.type != cp::kInfo) {
        EXPECT_TRUE(cp::apply(seen, m));
      }
    }
    EXPECT_FALSE(reader->broken);
  }

  static bool same_screen(const ConsoleModel& a, const ConsoleModel& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursor_x == b.cursor_x &&
           a.cursor_y == b.cursor_y;
  }

  std::string base_, path_, old_dir_;
  bool had_dir_ = false;
};

TEST_F(ConsoleSocketTest, AConsoleThatStopsReadingIsSentTheWholeScreenOnceItCatchesUp) {
  int stalled = attach(true);
  int watching = attach(false);
  ASSERT_EQ(linux_console_socket_attached(), 2);
  // Far more than a stalled console may have waiting; the door never waits.
  constexpr int kScreens = 400;
  std::size_t watched_bytes = 0;
  cp::Reader watched_reader;
  ConsoleModel watched{};
  int watched_frames = 0;
  for (int n = 0; n < kScreens; ++n) {
    door_writes_a_screen(n);
    door_waits();
    read_now(watching, &watched_reader, &watched_bytes);
    apply_all(&watched_reader, &watched, &watched_frames);
  }
  // The console that read on saw every frame and has the door's screen.
  EXPECT_GE(watched_frames, kScreens);
  EXPECT_TRUE(same_screen(watched, console));

  // The stalled one now reads: it catches up with what was on its way, and
  // the door then sends it the whole screen once more.
  cp::Reader reader;
  ConsoleModel seen{};
  std::size_t total = 0;
  int frames = 0;
  for (int pass = 0; pass < 1000 && !same_screen(seen, console); ++pass) {
    ASSERT_TRUE(read_now(stalled, &reader, &total));
    apply_all(&reader, &seen, &frames);
    door_waits();
  }
  EXPECT_TRUE(same_screen(seen, console));
  EXPECT_LT(frames, kScreens) << "frames were dropped while it was behind";
  EXPECT_LT(total, watched_bytes);
  close(stalled);
  close(watching);
}

TEST_F(ConsoleSocketTest, AConsoleStalledForAMinuteIsClosedAndTheOthersGoOn) {
  int stalled = attach(true);
  int watching = attach(false);
  cp::Reader watched_reader;
  ConsoleModel watched{};
  std::size_t watched_bytes = 0;
  int frames = 0;
  // Until it is behind: the door has stopped queueing for it.
  for (int n = 0; n < 400; ++n) {
    door_writes_a_screen(n);
    read_now(watching, &watched_reader, &watched_bytes);
    apply_all(&watched_reader, &watched, &frames);
  }
  vclock_advance(59000);
  door_writes_a_screen(400);
  EXPECT_EQ(linux_console_socket_attached(), 2) << "a stall of under a minute is borne";
  vclock_advance(1000);
  door_writes_a_screen(401);
  EXPECT_EQ(linux_console_socket_attached(), 1);
  // What was on its way still comes, then the end.
  cp::Reader reader;
  std::size_t total = 0;
  bool open = true;
  for (int pass = 0; pass < 1000 && open; ++pass) open = read_now(stalled, &reader, &total);
  EXPECT_FALSE(open);
  read_now(watching, &watched_reader, &watched_bytes);
  apply_all(&watched_reader, &watched, &frames);
  EXPECT_TRUE(same_screen(watched, console));
  close(stalled);
  close(watching);
}

TEST_F(ConsoleSocketTest, AConsoleThatLeavesIsForgottenAndANewOneIsGreeted) {
  int first = attach(false);
  ASSERT_EQ(linux_console_socket_attached(), 1);
  close(first);
  door_waits();
  EXPECT_EQ(linux_console_socket_attached(), 0);
  door_writes_a_screen(1);  // no console: nothing to send, nothing fails

  int second = attach(false);
  cp::Reader reader;
  std::size_t total = 0;
  ASSERT_TRUE(read_now(second, &reader, &total));
  cp::Message m;
  ASSERT_TRUE(cp::reader_next(&reader, &m));
  ASSERT_EQ(m.type, cp::kInfo);
  cp::DoorInfo info;
  ASSERT_TRUE(cp::parse_info(m.payload, &info));
  EXPECT_EQ(info.node, 3);
  EXPECT_EQ(info.pid, static_cast<long>(getpid()));
  EXPECT_EQ(info.caller, "John Smith");
  EXPECT_EQ(info.minutes, 60);
  EXPECT_EQ(info.activity, "menu");
  ConsoleModel seen{};
  int frames = 0;
  apply_all(&reader, &seen, &frames);
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(same_screen(seen, console)) << "the whole screen on attaching";
  close(second);
}

}  // namespace

// The node's console socket in this process, on the virtual clock: a console
// that stops reading never holds the door up, is sent the whole screen once
// it catches up, and is closed when it stays stalled for a minute; consoles
// that never read free their slots after a minute at an idle door; a
// connect loop is taken a few at a time; running out of descriptors turns a
// console away instead of waking the door for ever; a console that leaves
// is forgotten.
#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/console.h"
#include "machine/linux/console/console_protocol.h"
#include "machine/linux/console/console_socket.h"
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

  // A console connecting, taken by the door or not yet (nothing is served).
  int connect_only() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // The door's first word to a console: 'I', 'E', or 0 for none yet.
  static char first_word(int fd, std::string* payload = nullptr) {
    char buf[3 + cp::kMaxPayload];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
    if (n < 3) return 0;
    cp::Reader reader;
    cp::reader_feed(&reader, buf, static_cast<std::size_t>(n));
    cp::Message m;
    if (!cp::reader_next(&reader, &m)) return 0;
    if (payload) *payload = m.payload;
    return m.type;
  }

  // How many descriptors of the door's wait are ready now: what would wake it.
  static int ready_now() {
    pollfd fds[16];
    int n = linux_console_socket_prepare_idle(fds, 16);
    return poll(fds, static_cast<nfds_t>(n), 0);
  }

  // Whether the listening socket is among what the door waits on.
  bool listener_watched() {
    pollfd fds[16];
    int n = linux_console_socket_prepare_idle(fds, 16);
    for (int i = 0; i < n; ++i)
      if (fds[i].events == POLLIN && fds[i].fd >= 0 && first_is_listener(fds[i].fd)) return true;
    return false;
  }

  static bool first_is_listener(int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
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
    return console_same_cells(a, b) && a.cursor_x == b.cursor_x &&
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

TEST_F(ConsoleSocketTest, SixSilentConsolesFreeTheirSlotsAfterAMinuteAtAnIdleDoor) {
  // Six connections that never read a byte: every slot.
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(attach(false));
  ASSERT_EQ(linux_console_socket_attached(), 6);
  int seventh = attach(false);
  std::string why;
  ASSERT_EQ(first_word(seventh, &why), cp::kRefusal);
  EXPECT_EQ(why, "node 3 has 6 consoles attached already.");
  close(seventh);
  // The door shows nothing more; its wait ends when the minute is up.
  int limit = linux_console_socket_wait_limit_ms();
  EXPECT_GE(limit, 0);
  EXPECT_LE(limit, 60000);
  vclock_advance(59999);
  door_waits();
  EXPECT_EQ(linux_console_socket_attached(), 6) << "under a minute is borne";
  vclock_advance(1);
  door_waits();
  EXPECT_EQ(linux_console_socket_attached(), 0);
  for (int fd : silent) close(fd);
  // The sysop gets in again.
  int sysop = attach(false);
  EXPECT_EQ(first_word(sysop), cp::kInfo);
  EXPECT_EQ(linux_console_socket_attached(), 1);
  close(sysop);
}

TEST_F(ConsoleSocketTest, AConsoleThatReadsKeepsItsSlotForAsLongAsItStays) {
  int reading = attach(false);
  int idle = attach(false);
  cp::Reader reader, idle_reader;
  ConsoleModel seen{};
  std::size_t total = 0;
  int frames = 0;
  // Both read their first screen; then the door shows nothing for ten minutes.
  ASSERT_TRUE(read_now(reading, &reader, &total));
  ASSERT_TRUE(read_now(idle, &idle_reader, &total));
  for (int second = 1; second <= 600; ++second) {
    vclock_advance(1000);
    door_waits();
  }
  EXPECT_EQ(linux_console_socket_attached(), 2) << "nothing unread: nobody is closed";
  // Now the door writes a screen every ten seconds; the one reads them every
  // 50 seconds, the other no more.
  for (int second = 1; second <= 600; ++second) {
    vclock_advance(1000);
    if (second % 10 == 0) door_writes_a_screen(second);
    door_waits();
    if (second % 50 == 0) {
      ASSERT_TRUE(read_now(reading, &reader, &total)) << "closed at second " << second;
      apply_all(&reader, &seen, &frames);
    }
  }
  EXPECT_EQ(linux_console_socket_attached(), 1);
  EXPECT_TRUE(same_screen(seen, console));
  bool open = true;
  for (int pass = 0; pass < 100 && open; ++pass) open = read_now(idle, &idle_reader, &total);
  EXPECT_FALSE(open) << "the one that stopped reading is closed";
  close(reading);
  close(idle);
}

TEST_F(ConsoleSocketTest, AConnectLoopIsTakenAFewASecondAfterTheFirstHandful) {
  // Twelve at once, all waiting in the queue before the door looks.
  std::vector<int> queued;
  for (int i = 0; i < 12; ++i) queued.push_back(connect_only());
  auto answered = [&] {
    int n = 0;
    for (int fd : queued) n += first_word(fd) != 0;
    return n;
  };
  door_waits();
  EXPECT_EQ(answered(), 8);
  door_waits();
  EXPECT_EQ(answered(), 8) << "no time has passed";
  EXPECT_FALSE(listener_watched()) << "the waiting connections must not wake the door";
  int limit = linux_console_socket_wait_limit_ms();
  EXPECT_GT(limit, 0);
  EXPECT_LE(limit, 250);
  vclock_advance(250);
  door_waits();
  EXPECT_EQ(answered(), 9);
  vclock_advance(1000);
  door_waits();
  EXPECT_EQ(answered(), 12);
  for (int fd : queued) close(fd);
}

TEST_F(ConsoleSocketTest, OutOfDescriptorsAConsoleIsTurnedAwayAndWakesTheDoorNoMore) {
  int first = connect_only();
  int second = connect_only();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor the limit allows in use.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(std::max(first, second) + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  for (int fd : {first, second}) {
    door_waits();
    std::string why;
    EXPECT_EQ(first_word(fd, &why), cp::kRefusal);
    EXPECT_EQ(why, "node 3 has no descriptor to spare for a console now.");
    EXPECT_EQ(ready_now(), 0) << "nothing is left to wake the door";
  }
  EXPECT_EQ(linux_console_socket_attached(), 0);

  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  vclock_advance(1000);
  int sysop = attach(false);
  EXPECT_EQ(first_word(sysop), cp::kInfo);
  EXPECT_EQ(linux_console_socket_attached(), 1);
  for (int fd : {first, second, sysop}) close(fd);
}

}  // namespace

// The Linux serial ports on real lines: a pseudo-terminal as the device the
// door opens itself, a descriptor inherited by a forked child, a socket as an
// inherited line that is not a terminal; UUCP locks in a lock directory of
// the test's own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "door_test.h"
#include "doorkit/exit_codes.h"
#include "doorkit/session.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/terminal/output.h"
#include "machine/clock.h"
#include "machine/console.h"
#include "machine/linux/linux_parts.h"
#include "machine/linux/serial/carrier_watch.h"
#include "machine/linux/serial/uucp_lock.h"
#include "machine/log.h"
#include "machine/serial.h"
#include "pty_program.h"
#include "serial_helpers.h"


class LinuxSerialTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    use_linux_lines();
    lock_dir = std::filesystem::temp_directory_path() /
               ("zembo-locks-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(lock_dir);
    setenv("ZEMBO_LOCK_DIR", lock_dir.c_str(), 1);
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    device = ttyname(slave);
    setenv("ZEMBO_COM1", device.c_str(), 1);
  }
  void TearDown() override {
    serial_deinit(kPort);
    DoorTest::TearDown();
    unsetenv("ZEMBO_COM1");
    unsetenv("ZEMBO_LOCK_DIR");
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    std::filesystem::remove_all(lock_dir);
  }

  void open_port() {
    SerialDriverInfo info;
    ASSERT_EQ(serial_init(kPort, &info), kSerialDriverSignature);
    EXPECT_GE(info.max_function, 0x1B);
  }

  termios line_settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  // Through the master, whose settings on a pseudo-terminal are the slave's.
  termios line_settings_of_device() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }

  std::filesystem::path lock_file() const {
    return lock_dir / ("LCK.." + device.substr(5).replace(device.find('/', 5) - 5, 1, "_"));
  }

  int master = -1, slave = -1;
  std::string device;
  std::filesystem::path lock_dir;
};

TEST_F(LinuxSerialTest, DeviceCarriesEveryByteValueBothWays) {
  const std::string bytes = all_bytes();
  for (std::uint8_t flow : {std::uint8_t{0}, kFlowCtsRts}) {
    SCOPED_TRACE("flow mask " + std::to_string(flow));
    open_port();
    serial_set_flow_control(kPort, flow);
    write_to(master, bytes);
    EXPECT_EQ(receive(bytes.size()), bytes);
    transmit(bytes);
    clock_idle();  // the door waits: what it sent goes out
    EXPECT_EQ(read_from(master, bytes.size()), bytes);
    serial_deinit(kPort);
  }
}

TEST_F(LinuxSerialTest, DeviceSettingsComeBackAsFoundAndTheLineIsNotHungUp) {
  // A line as a BBS might leave it: 2400 bps, 7 bits even parity, cooked,
  // hanging up on the last close, watching the carrier.
  termios found = line_settings();
  cfsetispeed(&found, B2400);
  cfsetospeed(&found, B2400);
  found.c_cflag = (found.c_cflag & ~static_cast<tcflag_t>(CSIZE | CLOCAL | PARODD)) | CS7 | PARENB | HUPCL;
  found.c_iflag |= ICRNL | IXON;
  found.c_lflag |= ICANON | ECHO | ISIG;
  found.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
  found = line_settings();

  open_port();
  termios running = line_settings();
  EXPECT_EQ(cfgetospeed(&running), B2400) << "speed changed";
  EXPECT_EQ(running.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), found.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB))
      << "line format changed";
  EXPECT_FALSE(running.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(running.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(running.c_oflag & OPOST);
  EXPECT_TRUE(running.c_cflag & HUPCL) << "HUPCL is the BBS's own";
  EXPECT_FALSE(running.c_cflag & CLOCAL);

  // Flow control as the mask says.
  serial_set_flow_control(kPort, kFlowXonXoff);
  EXPECT_TRUE(line_settings().c_iflag & IXON);
  EXPECT_FALSE(line_settings().c_cflag & CRTSCTS);
  serial_set_flow_control(kPort, kFlowCtsRts);
  EXPECT_FALSE(line_settings().c_iflag & IXON);
  EXPECT_TRUE(line_settings().c_cflag & CRTSCTS);

  // Carrier loss made harmless and back.
  struct sigaction hup{};
  serial_tolerate_carrier_loss(kPort, true);
  EXPECT_TRUE(line_settings().c_cflag & CLOCAL);
  sigaction(SIGHUP, nullptr, &hup);
  EXPECT_EQ(hup.sa_handler, SIG_IGN);
  serial_tolerate_carrier_loss(kPort, false);
  EXPECT_FALSE(line_settings().c_cflag & CLOCAL);
  sigaction(SIGHUP, nullptr, &hup);
  EXPECT_NE(hup.sa_handler, SIG_IGN);

  serial_deinit(kPort);
  // Everything as found, HUPCL included: the line is held open elsewhere
  // (here by the test itself), so the door's close is not the last.
  EXPECT_TRUE(same_termios(line_settings(), found));
}

TEST_F(LinuxSerialTest, HupclOnAPseudoTerminalStaysAsFoundWhoeverElseHoldsIt) {
  // A pseudo-terminal has no DTR for a close to drop, so HUPCL is left as
  // the BBS set it, also when the door's close is the last one. (The rule
  // for a serial port, whose last close hangs up, is tried on the modem-line
  // rig, which answers as a serial driver.)
  struct Case {
    const char* what;
    bool others_hold_it;
  };
  const Case cases[] = {
      {"another holder", true},
      {"the door the last holder", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    termios found = line_settings();
    found.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
    // The holder is another process, as a BBS or getty is; the test's own
    // descriptor goes, so that without it the door is the only one.
    pid_t holder = -1;
    if (c.others_hold_it) {
      holder = fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        pause();
        _exit(0);
      }
    }
    close(slave);
    slave = -1;
    open_port();
    EXPECT_TRUE(line_settings_of_device().c_cflag & HUPCL) << "HUPCL changed while the door runs";
    serial_deinit(kPort);
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(line_settings().c_cflag & HUPCL);
  }
}

TEST_F(LinuxSerialTest, InheritedDescriptorInAChildIsLeftAsFound) {
  termios found = line_settings();
  int flags = fcntl(slave, F_GETFL);
  const std::string bytes = all_bytes();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The door, handed the line as descriptor `slave`: echo every byte back.
    close(master);
    setenv("ZEMBO_COM1", ("fd:" + std::to_string(slave)).c_str(), 1);
    if (serial_init(kPort, nullptr) != kSerialDriverSignature) _exit(10);
    transmit("R");  // ready: the line is raw now
    clock_idle();
    std::string got = receive(bytes.size());
    if (got != bytes) _exit(11);
    transmit(got);
    serial_deinit(kPort);
    _exit(0);
  }
  ASSERT_EQ(read_from(master, 1), "R");
  write_to(master, bytes);
  EXPECT_EQ(read_from(master, bytes.size()), bytes);
  int status = -1;
  for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) != child; ++i) usleep(10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_termios(line_settings(), found));
  EXPECT_EQ(fcntl(slave, F_GETFL), flags);
  // The line still works: it was not closed into a hang-up.
  write_to(slave, "still here");
  EXPECT_EQ(read_from(master, 10), "still here");
}

// A process that runs until it is ended: a stranger to the door, or the
// BBS before it starts the door.
pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  return pid;
}

void end_sleeper(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string hdb(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A running process with a pid of at most three digits that is no kin of
// the test's (a kernel thread, a daemon): its pid fits a four-byte ASCII
// lock. 0 when there is none.
long small_stranger_pid() {
  for (long pid = 2; pid < 1000; ++pid)
    if (kill(static_cast<pid_t>(pid), 0) == 0 && !uucp_lock_owner_is_kin(pid) && pid != getpid()) return pid;
  return 0;
}

void make_old(const std::filesystem::path& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(LinuxSerialTest, UucpLockIsHonouredAndTakenOverWhenStale) {
  // A child that has ended leaves a pid no one has.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  pid_t stranger = start_sleeper();
  std::string binary_stranger(4, '\0');
  std::memcpy(binary_stranger.data(), &stranger, 4);
  char short_ascii[8];
  long small = small_stranger_pid();
  std::snprintf(short_ascii, sizeof short_ascii, "%3ld\n", small);
  struct Case {
    const char* what;
    bool present;
    std::string content;
    bool old;
    bool served;
    std::string noted;  ///< refused: what the sysop is told
  };
  const std::string locked_by = "(locked by pid ";
  const std::string no_process = "names no process";
  const Case cases[] = {
      {"no lock", false, "", false, true, ""},
      {"stale lock of an ended process", true, hdb(gone), false, true, ""},
      {"a plain pid and newline of an ended process", true, std::to_string(gone) + "\n", false, true, ""},
      {"lock of a running stranger", true, hdb(stranger), false, false, locked_by + std::to_string(stranger) + ")"},
      {"a binary pid of a running stranger", true, binary_stranger, false, false,
       locked_by + std::to_string(stranger) + ")"},
      {"four bytes of ASCII: a running stranger's pid and a newline", true, short_ascii, false, false,
       locked_by + std::to_string(small) + ")"},
      {"init, which is everyone's ancestor and lends nothing", true, hdb(1), false, false, locked_by + "1)"},
      {"an empty lock long left by a dead program", true, "", true, true, ""},
      {"an old lock naming no process", true, "garbage\n", true, true, ""},
      {"an empty lock just made by a program still writing it", true, "", false, false, no_process},
      {"a new lock naming no process", true, "garbage\n", false, false, no_process},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.content == short_ascii && small == 0) continue;  // no such process on this machine
    std::filesystem::remove(lock_file());
    if (c.present) std::ofstream(lock_file(), std::ios::binary) << c.content;
    if (c.old) make_old(lock_file());
    std::uint64_t asked = clock_now_ms();
    IoStatus why;
    bool served = serial_init(kPort, nullptr, &why) == kSerialDriverSignature;
    std::uint64_t took = clock_now_ms() - asked;
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(file_text(lock_file()), served ? hdb(getpid()) : c.content);
    if (served) {
      EXPECT_EQ(std::filesystem::status(lock_file()).permissions() & std::filesystem::perms::all,
                std::filesystem::perms(0644));
    } else {
      // The sysop is told who holds the line, or which lock keeps it.
      EXPECT_FALSE(why.ok());
      EXPECT_THAT(why.text, HasSubstr(c.noted));
      if (c.noted == no_process) {
        EXPECT_THAT(why.text, HasSubstr(lock_file().string()));
        EXPECT_GE(took, static_cast<std::uint64_t>(kUucpLockSettleMs)) << "given up before the lock could settle";
      }
    }
    serial_deinit(kPort);
    EXPECT_EQ(std::filesystem::exists(lock_file()), !served);
  }
  end_sleeper(stranger);
  std::filesystem::remove(lock_file());
}

TEST_F(LinuxSerialTest, ALockBeingWrittenIsReadAgainWhenItSettles) {
  // A program makes its lock file and writes its pid a moment later (or
  // gives up and removes it) while the door waits for it.
  pid_t stranger = start_sleeper();
  struct Case {
    const char* what;
    bool removed;  ///< the program removes its lock instead of writing it
    bool served;
  };
  const Case cases[] = {
      {"the pid of a running program written", false, false},
      {"the empty lock removed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock_file());
    std::ofstream(lock_file()).close();
    std::thread program([&] {
      usleep(300 * 1000);
      if (c.removed) std::filesystem::remove(lock_file());
      else std::ofstream(lock_file()) << hdb(stranger);
    });
    IoStatus why;
    bool served = serial_init(kPort, nullptr, &why) == kSerialDriverSignature;
    program.join();
    EXPECT_EQ(served, c.served);
    if (served) EXPECT_EQ(file_text(lock_file()), hdb(getpid()));
    else EXPECT_THAT(why.text, HasSubstr("(locked by pid " + std::to_string(stranger) + ")"));
    serial_deinit(kPort);
  }
  end_sleeper(stranger);
  std::filesystem::remove(lock_file());
}

TEST_F(LinuxSerialTest, ALockPutInPlaceOfOursIsLeftWhenTheDoorLetsGo) {
  // While the door runs, someone (a sysop's hand, a program that took the
  // lock for stale) puts another lock in place of the door's: the door's
  // release removes only its own.
  open_port();
  ASSERT_EQ(file_text(lock_file()), hdb(getpid()));
  std::filesystem::path other = lock_dir / "other";
  std::ofstream(other) << hdb(1234);
  std::filesystem::rename(other, lock_file());
  serial_deinit(kPort);
  EXPECT_EQ(file_text(lock_file()), hdb(1234));
}

TEST_F(LinuxSerialTest, TheBbsLendingItsLockedLineIsServedAndItsLockLeftAlone) {
  // The BBS holds the lock and starts the door: as its parent, further up
  // (through a shell that stays), or as the leader of the door's session
  // (through one that has ended, so the door's parent is no kin any more).
  enum class Lender { Parent, Grandparent, SessionLeader };
  const std::filesystem::path result = lock_dir / "door.result";
  for (Lender lender : {Lender::Parent, Lender::Grandparent, Lender::SessionLeader}) {
    SCOPED_TRACE(static_cast<int>(lender));
    std::filesystem::remove(lock_file());
    std::filesystem::remove(result);
    pid_t bbs = fork();
    ASSERT_GE(bbs, 0);
    if (bbs == 0) {
      if (lender == Lender::SessionLeader) setsid();
      std::ofstream(lock_file()) << hdb(getpid());
      pid_t middle = lender == Lender::Parent ? getpid() : fork();
      if (middle == 0) {  // the shell between
        if (fork() != 0) {
          if (lender == Lender::SessionLeader) _exit(0);
          wait(nullptr);
          _exit(0);
        }
        pid_t shell = getppid();
        for (int i = 0; i < 1000 && lender == Lender::SessionLeader && getppid() == shell; ++i) usleep(2000);
      }
      if (middle == 0 || lender == Lender::Parent) {
        pid_t door_pid = lender == Lender::Parent ? fork() : 0;
        if (door_pid == 0) {  // the door
          bool served = serial_init(kPort, nullptr) == kSerialDriverSignature;
          serial_deinit(kPort);
          std::ofstream(result) << (served ? "served" : "refused");
          _exit(0);
        }
      }
      // The BBS waits for the door's end as a BBS does.
      for (int i = 0; i < 2000 && !std::filesystem::exists(result); ++i) usleep(2000);
      usleep(20000);
      _exit(0);
    }
    int status = -1;
    for (int i = 0; i < 1000 && waitpid(bbs, &status, WNOHANG) != bbs; ++i) usleep(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(file_text(result), "served");
    EXPECT_EQ(file_text(lock_file()), hdb(bbs)) << "the BBS's lock was touched";
    std::filesystem::remove(lock_file());
    std::filesystem::remove(result);
  }
}

TEST_F(LinuxSerialTest, NothingPlantedInTheLockDirectoryIsFollowedOrRemoved) {
  // Another local user may write the lock directory: a link under the
  // temporary name the door would use, a link or a FIFO as the lock itself.
  std::filesystem::path victim = lock_dir / "victim";
  const std::string precious = "the sysop's file\n";
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  enum class Plant { TempLink, LockLinkToStaleLock, LockFifo };
  struct Case {
    const char* what;
    Plant plant;
    bool served;
  };
  const Case cases[] = {
      {"link under the temporary name", Plant::TempLink, true},
      {"the lock a link to a file naming an ended process", Plant::LockLinkToStaleLock, false},
      {"the lock a FIFO", Plant::LockFifo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock_file());
    std::ofstream(victim, std::ios::binary) << (c.plant == Plant::LockLinkToStaleLock ? hdb(gone) : precious);
    std::string before = file_text(victim);
    std::filesystem::path planted = c.plant == Plant::TempLink ? lock_dir / ("LTMP." + std::to_string(getpid()))
                                                               : lock_file();
    if (c.plant == Plant::LockFifo) ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    else std::filesystem::create_symlink(victim, planted);

    IoStatus why;
    bool served = serial_init(kPort, nullptr, &why) == kSerialDriverSignature;
    EXPECT_EQ(served, c.served);
    EXPECT_EQ(file_text(victim), before) << "the door wrote through a planted link";
    if (served) EXPECT_EQ(file_text(lock_file()), hdb(getpid()));
    else EXPECT_THAT(why.text, HasSubstr("is not a lock file"));
    serial_deinit(kPort);
    EXPECT_TRUE(std::filesystem::is_symlink(planted) || std::filesystem::is_fifo(planted))
        << "what was planted is removed or replaced";
    EXPECT_EQ(std::filesystem::exists(lock_file()), !served) << "a lock left behind";
    std::filesystem::remove(planted);
  }
  // No temporary file is left either.
  for (const auto& entry : std::filesystem::directory_iterator(lock_dir))
    EXPECT_THAT(entry.path().filename().string(), Not(::testing::StartsWith("LTMP."))) << entry.path();
}

bool exclusive(int fd) {
  int on = 0;
  return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// Whether another open of the device could take flock(2) on it now.
bool flock_free(const std::string& device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool free_now = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free_now;
}

TEST_F(LinuxSerialTest, TheDeviceIsFlockedAndExclusiveWhileTheDoorHoldsIt) {
  open_port();
  EXPECT_FALSE(flock_free(device)) << "another program could flock the line";
  EXPECT_TRUE(exclusive(slave)) << "TIOCEXCL not set";
  serial_deinit(kPort);
  EXPECT_TRUE(flock_free(device));
  EXPECT_FALSE(exclusive(slave)) << "TIOCEXCL left set";
  // One the BBS set itself stays.
  ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
  open_port();
  serial_deinit(kPort);
  EXPECT_TRUE(exclusive(slave)) << "the BBS's TIOCEXCL was cleared";
  ioctl(slave, TIOCNXCL);
}

TEST_F(LinuxSerialTest, ADeviceAnotherProgramHasFlockedIsRefusedAndHeNamed) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "k", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char k = 0;
  ASSERT_EQ(read(ready[0], &k, 1), 1);
  IoStatus why;
  EXPECT_NE(serial_init(kPort, nullptr, &why), kSerialDriverSignature);
  EXPECT_EQ(why.text, "held with flock by another program (locked by pid " + std::to_string(holder) + ")");
  EXPECT_FALSE(std::filesystem::exists(lock_file())) << "the UUCP lock was kept";
  EXPECT_FALSE(exclusive(slave));
  end_sleeper(holder);
  close(ready[0]);
  close(ready[1]);
  open_port();  // the holder gone, the line is the door's
}

std::size_t entries_in(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(LinuxSerialTest, ACarrierWatchStoppedAtAnyMomentLeavesNoThreadAndNoDescriptor) {
  // A pseudo-terminal refuses TIOCMIWAIT, so the thread ends by itself
  // soon after it starts; the stop lands before it has looked, while it
  // refuses, or after it has gone. Whichever, once the stop returns the
  // thread has ended and its copy of the line is closed.
  std::size_t threads = entries_in("/proc/self/task");
  std::size_t descriptors = entries_in("/proc/self/fd");
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    CarrierWatch watch;
    ASSERT_TRUE(carrier_watch_start(&watch, slave));
    if (round % 2 == 1) usleep(static_cast<useconds_t>(round % 7) * 100);
    carrier_watch_stop(&watch);
    ASSERT_EQ(entries_in("/proc/self/fd"), descriptors) << "a descriptor of the watch left open";
    // A joined thread's task may linger in /proc for a moment while the
    // kernel finishes its exit; one that missed its stop stays.
    for (int waited = 0; waited < 2000 && entries_in("/proc/self/task") != threads; ++waited) usleep(1000);
    ASSERT_EQ(entries_in("/proc/self/task"), threads) << "the watching thread outlived its stop";
  }
}

TEST_F(LinuxSerialTest, FarEndGoneIsCarrierLost) {
  // A pseudo-terminal whose master closes (EIO, hang-up), and a socket
  // handed over as an inherited line whose peer closes (end of file).
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  struct Case {
    const char* what;
    std::string setting;
    int* far_end;
  };
  int socket_far = sockets[1];
  const Case cases[] = {
      {"device whose master closed", device, &master},
      {"inherited socket whose peer closed", "fd:" + std::to_string(sockets[0]), &socket_far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("ZEMBO_COM1", c.setting.c_str(), 1);
    open_port();
    EXPECT_TRUE(serial_status(kPort) & kSerialCarrier);
    write_to(*c.far_end, "ab");
    EXPECT_EQ(receive(2), "ab");
    close(*c.far_end);
    *c.far_end = -1;
    EXPECT_TRUE(status_becomes(kSerialCarrier, false));
    // Nothing waits for a line that is gone.
    transmit(std::string(4000, 'x'));
    EXPECT_EQ(serial_receive(kPort), 0);
    EXPECT_TRUE(serial_status(kPort) & kSerialOutputEmpty);
    serial_deinit(kPort);
  }
  close(sockets[0]);
}

TEST_F(LinuxSerialTest, GatheredOutputGoesOutWhenTheDoorWaitsOrLetsGo) {
  open_port();
  transmit("hello");
  clock_idle();
  EXPECT_EQ(read_from(master, 5), "hello");
  EXPECT_TRUE(status_becomes(kSerialOutputEmpty, true));
  // A delay sends what came before it (a modem's guard time must be silence):
  // nothing else here would.
  transmit("+++");
  clock_delay_ms(1);
  EXPECT_EQ(read_from(master, 3), "+++");
  // Output larger than the gathering buffer arrives whole and in order.
  std::string big;
  for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  transmit(big);
  clock_idle();
  EXPECT_EQ(read_from(master, big.size()), big);
  // Letting go of the port sends what is gathered.
  transmit("bye");
  serial_deinit(kPort);
  EXPECT_EQ(read_from(master, 3), "bye");
}

TEST_F(LinuxSerialTest, LettingGoOfALineThatTakesNothingYetWaitsForWhatIsGathered) {
  open_port();
  // Another writer has filled the line to the brim, so the door's gathered
  // bytes cannot go at once; the far end starts reading a little later.
  int flags = fcntl(slave, F_GETFL);
  ASSERT_EQ(fcntl(slave, F_SETFL, flags | O_NONBLOCK), 0);
  std::string block(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = write(slave, block.data(), block.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  transmit("bye");
  std::string got;
  std::thread far_end([&] {
    usleep(200 * 1000);
    got = read_from(master, filled + 3);
  });
  serial_deinit(kPort);
  far_end.join();
  ASSERT_EQ(got.size(), filled + 3);
  EXPECT_EQ(got.substr(filled), "bye");
}

TEST_F(LinuxSerialTest, PurgingInputDropsWhatArrived) {
  open_port();
  write_to(master, "typed ahead");
  ASSERT_TRUE(status_becomes(kSerialInputReady, true));
  serial_purge_input(kPort);
  EXPECT_FALSE(serial_status(kPort) & kSerialInputReady);
  write_to(master, "y");
  EXPECT_EQ(receive(1), "y");
}

TEST_F(LinuxSerialTest, SettingsThatServeNoPortAreNoDriverWithTheirReason) {
  struct Case {
    const char* setting;
    const char* why;
  };
  const Case cases[] = {{"fd:", "cannot be opened"},
                        {"fd:x1", "cannot be opened"},
                        {"fd:9999", "cannot be opened"},
                        {"/nonexistent/ttyS9", "No such file or directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("ZEMBO_COM1", c.setting, 1);
    IoStatus why;
    EXPECT_NE(serial_init(kPort, nullptr, &why), kSerialDriverSignature);
    EXPECT_FALSE(why.ok());
    EXPECT_EQ(why.text, c.why);
  }
}

TEST_F(LinuxSerialTest, TheSysopsKeysAreSeenDuringALongSendOnALineThatNeverWaits) {
  // A line that takes every byte at once (here a zero device, which is
  // no terminal), so the door never waits while it sends: the sysop's Alt-H,
  // typed on the real keyboard while a long text goes out, is still seen
  // within the line's refresh interval, and the hang-up cuts the send short;
  // with the door's console a file, and with its screen open on a terminal
  // (both screens drawn), which someone reads.
  // A zero device of the test's own where one can be made: the door holds
  // its line with flock(2), and another run of this test at the same time
  // (a second suite on the machine) holds /dev/zero itself.
  std::string zero = (lock_dir / "zero").string();
  if (mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) zero = "/dev/zero";
  if (int probe = open(zero.c_str(), O_WRONLY | O_CLOEXEC); probe >= 0) close(probe);
  else zero = "/dev/zero";  // a file system that takes no device nodes
  constexpr int kExitAllSent = 99;
  for (bool on_terminal : {false, true}) {
    SCOPED_TRACE(on_terminal ? "console a terminal" : "console a file");
    int keyboard_master = -1, keyboard_slave = -1;
    ASSERT_EQ(openpty(&keyboard_master, &keyboard_slave, nullptr, nullptr, nullptr), 0);
    int screen_master = -1, screen_slave = -1;
    if (on_terminal) {
      ASSERT_EQ(openpty(&screen_master, &screen_slave, nullptr, nullptr, nullptr), 0);
    }
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t door_pid = fork();
    ASSERT_GE(door_pid, 0);
    if (door_pid == 0) {
      dup2(keyboard_slave, STDIN_FILENO);
      int screen = on_terminal ? screen_slave : open("/dev/null", O_WRONLY);
      dup2(screen, STDOUT_FILENO);
      setenv("TERM", "xterm", 1);
      setenv("ZEMBO_COM1", zero.c_str(), 1);
      machine_use_linux();
      door.baud_rate = 38400;
      door.com_port = kPort;
      if (fossil_init(kPort, &door.break_flag) != kFossilSignature) _exit(90);
      if (on_terminal) console_set_window(1, 1, kConsoleColumns, kConsoleRows - 1);
      // One long send, as long as a test may wait for it: the key comes while
      // it runs, whatever the machine's speed.
      std::string block;
      for (int i = 0; block.size() < 4096; ++i) block += "line " + std::to_string(i) + " of a long send\n\r";
      door_put_text(block);
      if (write(started[1], "s", 1) != 1) _exit(91);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < until) door_put_text(block);
      _exit(kExitAllSent);
    }
    close(started[1]);
    if (on_terminal) close(screen_slave);
    // The sysop's terminal is read as the door draws on it, until the door
    // has ended and let it go. Bounded by time, not by reads: a fast door
    // redraws often, and a reader that stopped early would leave it blocked
    // on a full terminal. The door is gone within the wait below.
    std::thread screen_reader([screen_master] {
      char buf[4096];
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (screen_master >= 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{screen_master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(screen_master, buf, sizeof buf) <= 0) break;
      }
    });
    char s = 0;
    ASSERT_EQ(read(started[0], &s, 1), 1);
    close(started[0]);
    usleep(50 * 1000);  // the send well under way
    ASSERT_EQ(write(keyboard_master, "\x1bh", 2), 2);  // Alt-H
    int status = -1;
    for (int i = 0; i < 6000 && waitpid(door_pid, &status, WNOHANG) != door_pid; ++i) usleep(10000);
    if (!WIFEXITED(status)) {
      kill(door_pid, SIGKILL);
      waitpid(door_pid, nullptr, 0);
    }
    screen_reader.join();
    if (on_terminal) close(screen_master);
    close(keyboard_master);
    close(keyboard_slave);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kExitSysopHungUp & 0xFF) << "99: the door sent on for 20 s without seeing Alt-H";
  }
}

TEST_F(LinuxSerialTest, Com0IsAPortOnlyWhenZemboCom0NamesOne) {
  // COM0, a node without a serial port in a Unix BBS's drop file, is port
  // FFFFh: found in ZEMBO_COM0, never in ZEMBO_COM65536 or /dev/ttyS65535.
  constexpr std::uint16_t kCom0 = 0xFFFF;
  setenv("ZEMBO_COM65536", device.c_str(), 1);
  IoStatus why;
  EXPECT_NE(serial_init(kCom0, nullptr, &why), kSerialDriverSignature);
  EXPECT_EQ(why.text, "names no serial port; ZEMBO_COM0 gives it one");
  EXPECT_EQ(serial_line_name(kCom0), "COM0");
  unsetenv("ZEMBO_COM65536");
  setenv("ZEMBO_COM0", device.c_str(), 1);
  EXPECT_EQ(serial_init(kCom0, nullptr), kSerialDriverSignature);
  EXPECT_EQ(serial_line_name(kCom0), device);
  write_to(master, "x");
  EXPECT_EQ(serial_receive(kCom0), 'x');
  serial_deinit(kCom0);
  unsetenv("ZEMBO_COM0");
}

TEST_F(LinuxSerialTest, TellsWhenAStandardDescriptorIsTheLine) {
  setenv("ZEMBO_COM3", ("fd:" + std::to_string(slave)).c_str(), 1);
  EXPECT_TRUE(linux_serial_names_device(slave));
  EXPECT_FALSE(linux_serial_names_device(master));
  unsetenv("ZEMBO_COM3");
  // ZEMBO_COM1 names the device by its path.
  int again = open(device.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_TRUE(linux_serial_names_device(again));
  close(again);
  unsetenv("ZEMBO_COM1");
  EXPECT_FALSE(linux_serial_names_device(slave));
}

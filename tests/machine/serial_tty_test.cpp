// The Linux serial ports on real lines: a pseudo-terminal as the device the
// door opens itself, a descriptor inherited by a forked child, a socket as an
// inherited line that is not a terminal; UUCP locks in a lock directory of
// the test's own.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door_test.h"
#include "machine/clock.h"
#include "machine/linux/linux_parts.h"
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
  EXPECT_FALSE(running.c_cflag & HUPCL);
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
  // Everything as found, except that HUPCL stays off: the door closed the
  // device, and with HUPCL that close would have hung up the BBS's caller.
  termios after = line_settings();
  EXPECT_FALSE(after.c_cflag & HUPCL);
  after.c_cflag |= HUPCL;
  EXPECT_TRUE(same_termios(after, found));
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

TEST_F(LinuxSerialTest, UucpLockIsHonouredAndTakenOverWhenStale) {
  // A child that has ended leaves a pid no one has.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  pid_t live = getppid();
  auto hdb = [](long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return std::string(text);
  };
  struct Case {
    const char* what;
    bool present;
    std::string content;
    bool served;
  };
  const Case cases[] = {
      {"no lock", false, "", true},
      {"stale lock of an ended process", true, hdb(gone), true},
      {"lock naming no process", true, "garbage\n", true},
      {"lock of a running process", true, hdb(live), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock_file());
    if (c.present) std::ofstream(lock_file()) << c.content;
    bool served = serial_init(kPort, nullptr) == kSerialDriverSignature;
    EXPECT_EQ(served, c.served);
    std::ifstream in(lock_file());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, served ? hdb(getpid()) : c.content);
    serial_deinit(kPort);
    EXPECT_EQ(std::filesystem::exists(lock_file()), !served);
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

TEST_F(LinuxSerialTest, PurgingInputDropsWhatArrived) {
  open_port();
  write_to(master, "typed ahead");
  ASSERT_TRUE(status_becomes(kSerialInputReady, true));
  serial_purge_input(kPort);
  EXPECT_FALSE(serial_status(kPort) & kSerialInputReady);
  write_to(master, "y");
  EXPECT_EQ(receive(1), "y");
}

TEST_F(LinuxSerialTest, SettingsThatServeNoPortAreNoDriver) {
  for (const char* setting : {"fd:", "fd:x1", "fd:9999", "/nonexistent/ttyS9"}) {
    setenv("ZEMBO_COM1", setting, 1);
    EXPECT_NE(serial_init(kPort, nullptr), kSerialDriverSignature) << setting;
  }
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

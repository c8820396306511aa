// The RFC 2217 port against real servers over loopback: pyserial's own
// server (Debian's python3-serial) in front of a modem line whose carrier
// follows DTR, with and without acknowledgements; and Debian's ser2net
// serving a pseudo-terminal.
#include <net/if.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "door_test.h"
#include "peer_process.h"
#include "pty_program.h"
#include "serial_helpers.h"

namespace {

bool python_has(const char* module) {
  std::string command = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

class Rfc2217Test : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    use_linux_lines();
    log = (std::filesystem::temp_directory_path() /
           ("zembo-rfc2217-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
  }
  void TearDown() override {
    serial_deinit(kPort);
    DoorTest::TearDown();
    unsetenv("ZEMBO_COM1");
    std::filesystem::remove(log);
  }
  void use_port(const std::string& port) { setenv("ZEMBO_COM1", ("rfc2217://127.0.0.1:" + port).c_str(), 1); }

  std::string log;
};

TEST_F(Rfc2217Test, AgainstPyserialsServer) {
  if (!python_has("serial")) GTEST_SKIP() << "python3-serial is not installed";
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "server acknowledges" : "server never acknowledges");
    PeerProcess peer;
    std::vector<std::string> argv = {"/usr/bin/python3", ZEMBO_SOURCE_DIR "/tests/machine/rfc2217_peer.py", log};
    if (!answers) argv.push_back("--no-answers");
    ASSERT_TRUE(peer.start(argv));
    std::string port = peer.read_line();
    ASSERT_FALSE(port.empty());
    use_port(port);

    ASSERT_EQ(serial_init(kPort, nullptr), kSerialDriverSignature);
    EXPECT_TRUE(status_becomes(kSerialCarrier, true));
    serial_set_flow_control(kPort, kFlowXonXoff);
    serial_set_flow_control(kPort, kFlowCtsRts);

    // Every byte value, IAC among them, there and back through the line.
    const std::string bytes = all_bytes() + "\xFF\xFF" + all_bytes();
    transmit(bytes);
    EXPECT_EQ(receive(bytes.size()), bytes);

    // Dropping DTR hangs the modem up; raising it brings the carrier back.
    serial_set_dtr(kPort, false);
    EXPECT_TRUE(status_becomes(kSerialCarrier, false));
    serial_set_dtr(kPort, true);
    EXPECT_TRUE(status_becomes(kSerialCarrier, true));

    serial_purge_input(kPort);
    serial_purge_output(kPort);
    EXPECT_TRUE(status_becomes(kSerialOutputEmpty, true));
    serial_deinit(kPort);

    int status = peer.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // What the server did to its line, in order; the speed and format never set.
    std::vector<std::string> expected = {"dtr 1",         "flow xonxoff",   "flow rtscts", "dtr 0", "dtr 1",
                                         "purge receive", "purge transmit", "closed"};
    EXPECT_EQ(file_lines(log), expected);
  }
}

namespace {

// A loopback port free a moment ago, for a server that must be told its port.
std::string free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

/// zembo(1)'s source.
std::string man_page() {
  std::ifstream in(ZEMBO_SOURCE_DIR "/doc/zembo.1");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The ser2net configuration zembo(1) shows: the example block (.EX to .EE)
/// that begins with "connection:", as a sysop would copy it.
std::string man_page_ser2net_config() {
  std::string page = man_page();
  for (std::size_t at = page.find("\n.EX\n"); at != std::string::npos; at = page.find("\n.EX\n", at + 1)) {
    std::size_t start = at + 5;
    std::size_t end = page.find("\n.EE\n", start);
    if (end == std::string::npos) break;
    if (page.compare(start, 11, "connection:") == 0) return page.substr(start, end + 1 - start);
  }
  return "";
}

/// Replaces the one occurrence of from in text.
std::string with(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " is not in\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

/// In a peer's child: a network of its own with only its loopback, up, so a
/// fixed port cannot meet anything else on this machine. Ends the child with
/// 125 when no network namespace can be made here. Its messages go where its
/// output goes.
void in_own_network() {
  dup2(1, 2);
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(125);
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &lo) != 0) _exit(125);
  lo.ifr_flags |= IFF_UP;
  if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) _exit(125);
  // A second loopback address: ser2net looks its addresses up with
  // AI_ADDRCONFIG, which finds no IPv4 in a network holding 127.0.0.1 alone.
  ifreq alias{};
  std::strcpy(alias.ifr_name, "lo:1");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000002);
  std::memcpy(&alias.ifr_addr, &address, sizeof address);
  if (ioctl(s, SIOCSIFADDR, &alias) != 0) _exit(125);
  close(s);
}

/// The TCP sockets listening in the network of process pid, as
/// "address:port" in /proc's hexadecimal form (0100007F:0BB9 is 127.0.0.1:3001).
std::set<std::string> listening_sockets(pid_t pid) {
  std::set<std::string> found;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A") found.insert(local);
    }
  }
  return found;
}

}  // namespace

// The example a sysop copies from zembo(1), as it stands: ser2net takes it
// and listens on the loopback address only, on the port of the door's line
// beside it. ser2net runs in a network of its own, so the fixed port meets
// nothing else here; nobody connects, as the device is a real port's name.
TEST_F(Rfc2217Test, TheManPagesSer2netExampleListensOnLoopbackOnly) {
  std::string ser2net = program_on_path("ser2net");
  if (ser2net.empty()) GTEST_SKIP() << "ser2net is not on PATH (Debian package ser2net, in /usr/sbin)";
  std::string config = man_page_ser2net_config();
  ASSERT_FALSE(config.empty()) << "zembo(1) shows no ser2net configuration";
  // No std::regex here: GCC's sanitizer build warns inside it.
  std::string page = man_page();
  const std::string door_line = "ZEMBO_COM1=rfc2217://127.0.0.1:";
  std::size_t at = page.find(door_line);
  ASSERT_NE(at, std::string::npos) << "zembo(1) shows no door line on the loopback address";
  at += door_line.size();
  std::size_t digits = page.find_first_not_of("0123456789", at);
  ASSERT_TRUE(digits != std::string::npos && digits > at && page[digits] == ' ') << page.substr(at, 20);
  char expected[32];
  std::snprintf(expected, sizeof expected, "0100007F:%04X", static_cast<unsigned>(std::stoul(page.substr(at, digits - at))));

  std::string file = log + ".yaml";
  std::ofstream(file) << config;
  PeerProcess server;
  ASSERT_TRUE(server.start({ser2net, "-n", "-d", "-u", "-c", file, "-P", log + ".pid"}, in_own_network));
  std::set<std::string> listening;
  for (int i = 0; i < 200 && listening.empty(); ++i) {
    int status = 0;
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
      server.pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "no network namespace can be made here";
      FAIL() << "ser2net ended (status " << status << ")";
    }
    // Until the child has its own network, /proc shows this one's sockets.
    std::error_code unknown;
    std::string ours = std::filesystem::read_symlink("/proc/self/ns/net", unknown);
    std::string its = std::filesystem::read_symlink("/proc/" + std::to_string(server.pid) + "/ns/net", unknown);
    if (!its.empty() && its != ours) listening = listening_sockets(server.pid);
    if (listening.empty()) usleep(25000);
  }
  EXPECT_EQ(listening, std::set<std::string>{expected}) << config;
  // Nothing about the configuration file: ser2net names it in every complaint.
  std::string said;
  for (std::string line; !(line = server.read_line(300)).empty();) said += line + "\n";
  EXPECT_THAT(said, Not(HasSubstr(file)));
  std::filesystem::remove(file);
  std::filesystem::remove(log + ".pid");
}

// The same example, its device a pseudo-terminal and its port a free one.
TEST_F(Rfc2217Test, AgainstSer2netServingAPseudoTerminal) {
  std::string ser2net = program_on_path("ser2net");
  if (ser2net.empty()) GTEST_SKIP() << "ser2net is not on PATH (Debian package ser2net, in /usr/sbin)";
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string device = ttyname(slave);
  std::string port = free_port();
  std::string config = log + ".yaml";
  std::ofstream(config) << with(with(man_page_ser2net_config(), "127.0.0.1,3001", "127.0.0.1," + port),
                                "/dev/ttyS0", device);
  PeerProcess server;
  ASSERT_TRUE(server.start({ser2net, "-n", "-d", "-u", "-c", config, "-P", log + ".pid"}));
  use_port(port);
  // ser2net takes a moment to listen: the door's start is retried (bounded).
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = serial_init(kPort, nullptr) == kSerialDriverSignature;
    if (!served) usleep(50000);
  }
  ASSERT_TRUE(served);
  // A pseudo-terminal has no modem lines: ser2net reports its carrier down
  // in NOTIFY-MODEMSTATE, and the port believes it.
  EXPECT_TRUE(status_becomes(kSerialCarrier, false));
  // DTR and flow control go to ser2net, acknowledged or not, without keeping the door.
  serial_set_dtr(kPort, false);
  serial_set_dtr(kPort, true);
  serial_set_flow_control(kPort, kFlowCtsRts);

  const std::string bytes = all_bytes() + "\xFF\xFF";
  transmit(bytes);
  clock_idle();
  EXPECT_EQ(read_from(master, bytes.size()), bytes);
  write_to(master, bytes);
  EXPECT_EQ(receive(bytes.size()), bytes);
  serial_purge_input(kPort);
  serial_deinit(kPort);

  close(master);
  close(slave);
  std::filesystem::remove(config);
  std::filesystem::remove(log + ".pid");
}

TEST_F(Rfc2217Test, AgainstTheSimulatedModemLine) {
  std::filesystem::path modemsim = std::filesystem::path(ZEMBO_BINARY).parent_path() / "tools" / "zembo-modemsim";
  if (!std::filesystem::exists(modemsim)) GTEST_SKIP() << "zembo-modemsim is not built";
  PeerProcess sim;
  ASSERT_TRUE(sim.start({modemsim.string(), "--door-port", "0", "--answer-delay", "100", "--connect-delay", "100"}));
  std::string listening = sim.read_line();
  ASSERT_EQ(listening.rfind("door-port ", 0), 0u) << listening;
  use_port(listening.substr(10));
  ASSERT_EQ(serial_init(kPort, nullptr), kSerialDriverSignature);
  // The call the door was started for is on line.
  EXPECT_TRUE(status_becomes(kSerialCarrier, true));
  // Dropping DTR hangs the simulated modem up.
  serial_tolerate_carrier_loss(kPort, true);
  serial_set_dtr(kPort, false);
  EXPECT_TRUE(status_becomes(kSerialCarrier, false));
  serial_set_dtr(kPort, true);
  // The modem reports the hang-up and, in command mode, echoes a dial command.
  transmit("ATDT7361234\r");
  std::string heard;
  for (int i = 0; i < 100 && heard.find("ATDT7361234") == std::string::npos; ++i) heard += receive(1, 100);
  EXPECT_THAT(heard, HasSubstr("NO CARRIER"));
  EXPECT_THAT(heard, HasSubstr("ATDT7361234"));
  serial_deinit(kPort);
}

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240;

// A broken server in a thread of the test: it takes the door's connection,
// agrees to Com Port Control, acknowledges the DTR the door raises, reports
// carrier, and from then on never reads again while it sends a seeded mix of
// negotiation (offers and refusals of any option, sub-negotiations, NOPs)
// with a little data among it, for flood_ms or until the door stops taking
// it. Then it closes the connection.
struct FloodingServer {
  int listener = -1;
  std::string port;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> door_stopped_reading{false};

  void start(std::uint32_t seed, int flood_ms) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
    thread = std::thread([this, seed, flood_ms] { serve(seed, flood_ms); });
  }

  void serve(std::uint32_t seed, int flood_ms) {
    pollfd w{listener, POLLIN, 0};
    int fd = poll(&w, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    if (fd >= 0) {
      send_raw(fd, {kIac, 253, 44, kIac, kSb, 44, 107, 0x80, kIac, kSe});
      // Until the door's DTR command has come (bounded), then its answer.
      const std::string dtr_on = {char(kIac), char(kSb), 44, 5, 8, char(kIac), char(kSe)};
      std::string heard;
      for (int i = 0; i < 100 && heard.find(dtr_on) == std::string::npos; ++i) {
        pollfd r{fd, POLLIN, 0};
        char buf[512];
        if (poll(&r, 1, 50) == 1) {
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          heard.append(buf, static_cast<std::size_t>(n));
        }
      }
      send_raw(fd, {kIac, kSb, 44, 105, 8, kIac, kSe});
      flood(fd, seed, flood_ms);
      close(fd);
    }
    done = true;
  }

  static void send_raw(int fd, std::initializer_list<std::uint8_t> bytes) {
    std::string s(bytes.begin(), bytes.end());
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }

  void flood(int fd, std::uint32_t seed, int flood_ms) {
    std::mt19937 random(seed);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(flood_ms);
    auto blocked_since = std::chrono::steady_clock::time_point{};
    std::string chunk;
    while (std::chrono::steady_clock::now() < until) {
      if (chunk.empty()) {
        while (chunk.size() < 16384) {
          std::uint8_t option = random() % 3 == 0 ? std::array<std::uint8_t, 3>{0, 3, 44}[random() % 3]
                                                   : static_cast<std::uint8_t>(random());
          switch (random() % 10) {
            case 0: case 1: case 2: case 3: case 4: case 5: case 6:  // WILL, WONT, DO or DONT
              chunk += {char(kIac), char(251 + random() % 4), char(option)};
              break;
            case 7: {
              // Any notice or answer, with carrier always reported up.
              char command = char(100 + random() % 13);
              chunk += {char(kIac), char(kSb), 44, command};
              for (std::uint32_t i = random() % 6; i > 0; --i)
                chunk += char((random() % 255) | (command == 107 ? 0x80 : 0));
              chunk += {char(kIac), char(kSe)};
              break;
            }
            case 8: chunk += {char(kIac), char(241)}; break;  // NOP
            default: chunk += char('a' + random() % 26); break;
          }
        }
      }
      ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        chunk.erase(0, static_cast<std::size_t>(n));
        blocked_since = {};
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto now = std::chrono::steady_clock::now();
        if (blocked_since == std::chrono::steady_clock::time_point{}) blocked_since = now;
        if (now - blocked_since > std::chrono::milliseconds(500)) {
          door_stopped_reading = true;
          return;
        }
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, 10);
      } else {
        return;  // the door closed the connection
      }
    }
  }

  void finish() {
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    listener = -1;
  }
  ~FloodingServer() { finish(); }
};

}  // namespace

// A server that keeps negotiating and never reads: whatever it sends, what
// the door's port holds for it stays bounded (the queues to and from the
// server, which the flood would grow without end), and the door either goes
// on taking the stream (answers and all) or drops the connection as a lost
// line. The port's own count is weighed, not the heap: the server shares
// this process, and under the sanitizers the heap moves with its churn too.
TEST_F(Rfc2217Test, ANegotiatingServerThatNeverReadsCannotGrowTheDoor) {
  // The bounds of the queues with a string's spare room: far below what a
  // flood of two seconds queues when nothing bounds it (megabytes).
  constexpr std::size_t kMostHeld = 256 * 1024;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    FloodingServer server;
    server.start(seed, 2000);
    use_port(server.port);
    ASSERT_EQ(serial_init(kPort, nullptr), kSerialDriverSignature);
    std::size_t most = linux_serial_held_bytes(kPort);
    EXPECT_GT(most, 0u) << "the port's queues are not counted";
    std::uint64_t deadline = clock_now_ms() + 20000;
    bool lost = false;
    while (!server.done && !lost && clock_now_ms() < deadline) {
      std::uint16_t status = serial_status(kPort);
      lost = (status & kSerialCarrier) == 0;
      if (status & kSerialInputReady) serial_receive(kPort);  // the door reads what comes
      else if (!lost) clock_idle();
      most = std::max(most, linux_serial_held_bytes(kPort));
    }
    serial_deinit(kPort);
    server.finish();
    EXPECT_LT(most, kMostHeld) << "bytes held for the server";
    EXPECT_TRUE(lost || server.done) << "the door neither kept up nor let go";
    EXPECT_FALSE(server.door_stopped_reading && !lost) << "the door stopped reading but held the line";
  }
}

namespace {

// A listening socket on a loopback port of the kernel's choice.
int loopback_listener() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0)
    return -1;
  return listener;
}

std::string listening_port(int listener) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  return std::to_string(ntohs(a.sin_port));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

// A server that agrees to Com Port Control and then closes the connection
// (a ser2net that lost its device, a terminal server rebooting): each open
// fails, or, when the close comes after the door has taken the agreement,
// the line is seen gone at once; either way no descriptor is left behind.
TEST_F(Rfc2217Test, AServerThatAgreesAndClosesLeavesNoDescriptorBehind) {
  std::size_t before = open_descriptors();
  int listener = loopback_listener();
  ASSERT_GE(listener, 0);
  use_port(listening_port(listener));
  constexpr int kOpens = 5;
  std::thread server([listener] {
    for (int i = 0; i < kOpens; ++i) {
      pollfd w{listener, POLLIN, 0};
      if (poll(&w, 1, 10000) != 1) return;
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      const char agree[] = {char(kIac), char(253), 44};  // DO COM-PORT-OPTION
      send(fd, agree, sizeof agree, MSG_NOSIGNAL);
      close(fd);
    }
  });
  for (int i = 0; i < kOpens; ++i) {
    if (serial_init(kPort, nullptr) != kSerialDriverSignature) continue;
    std::uint64_t deadline = clock_now_ms() + 10000;
    bool lost = false;
    while (!lost && clock_now_ms() < deadline) {
      lost = (serial_status(kPort) & kSerialCarrier) == 0;
      if (!lost) clock_idle();
    }
    EXPECT_TRUE(lost) << "open " << i << ": the line stayed up after the server closed it";
    serial_deinit(kPort);
  }
  server.join();
  close(listener);
  EXPECT_EQ(open_descriptors(), before) << "descriptors left by the failed opens";
}

// A server that agrees to Com Port Control and then sends the caller's data
// in bulk (more than the door holds while it waits), answering none of the
// door's commands: each command's wait ends once that much is held, and
// every byte reaches the door whole, in order, on a line still up.
TEST_F(Rfc2217Test, DataPouringInWhileACommandWaitsEndsTheWaitAndIsKept) {
  int listener = loopback_listener();
  ASSERT_GE(listener, 0);
  use_port(listening_port(listener));
  std::string data;
  for (int i = 0; i < 100 * 1024; ++i) data.push_back(static_cast<char>('a' + i % 26));
  std::thread server([listener, &data] {
    pollfd w{listener, POLLIN, 0};
    if (poll(&w, 1, 10000) != 1) return;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string out = {char(kIac), char(253), 44};  // DO COM-PORT-OPTION
    out += data;
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Until the door lets go (bounded), reading and dropping what it says.
    char buf[512];
    for (int i = 0; i < 200; ++i) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 50) == 1 && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    close(fd);
  });
  EXPECT_EQ(serial_init(kPort, nullptr), kSerialDriverSignature);
  std::string got = receive(data.size(), 20000);
  EXPECT_TRUE(serial_status(kPort) & kSerialCarrier);
  serial_deinit(kPort);
  server.join();
  close(listener);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "the data came changed";
}

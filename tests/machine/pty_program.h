// Running a program of ours under a pseudo-terminal, as a sysop's terminal
// would run it: the test holds the master side, reads everything the program
// draws, types keys and reads the terminal's settings back afterwards. Every
// wait is bounded and generous, so a slow machine does not fail a test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct PtyProgram {
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  std::string output;   ///< everything the program wrote to its terminal
  termios before{};     ///< the terminal's settings before the program started

  /// Starts argv on a fresh terminal of rows x columns as its controlling
  /// terminal, with the environment's variables set as env says ("NAME=value",
  /// or "NAME" alone to remove one). False when no pseudo-terminal could be had.
  bool start(const std::vector<std::string>& argv, int rows = 25, int columns = 80,
             const std::vector<std::string>& env = {}) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
    tcgetattr(slave, &before);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      if (slave > 2) close(slave);
      for (const std::string& e : env) {
        std::size_t eq = e.find('=');
        if (eq == std::string::npos) unsetenv(e.c_str());
        else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid > 0;
  }

  /// Reads what the program writes for up to ms milliseconds.
  void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      output.append(buf, static_cast<std::size_t>(n));
    }
  }

  void type(const std::string& bytes) {
    if (write(master, bytes.data(), bytes.size()) < 0) {
    }
  }

  /// Waits (at most timeout_ms, reading its output meanwhile) for the
  /// program to end; its wait status, or -1 when it did not end.
  int wait_exit(int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        pump(50);
        return status;
      }
      pump(20);
    }
    return -1;
  }

  /// Gives the terminal a new size, as a terminal window does when it is
  /// resized (the kernel tells the program with SIGWINCH).
  void resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &ws);
  }

  termios now() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  ~PtyProgram() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

inline bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

/// Lines of a small file the program under test writes as it goes.
inline std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A peer program for a test (a server the door talks to over loopback): its
// standard output is read line by line, it is stopped when the test ends.
// Every wait is bounded.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

/// The full path of a program found on PATH, or "" when it is not there.
inline std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct PeerProcess {
  pid_t pid = -1;
  int out = -1;  ///< the peer's standard output
  std::string buffered;

  /// Starts argv[0] (a full path); in_child, when given, runs in the child
  /// just before the program replaces it.
  bool start(const std::vector<std::string>& argv, void (*in_child)() = nullptr) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      if (in_child) in_child();
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    out = pipe_fds[0];
    return pid > 0;
  }

  /// The next line the peer prints, or "" when none comes within timeout_ms.
  std::string read_line(int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      std::size_t eol = buffered.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffered.substr(0, eol);
        buffered.erase(0, eol + 1);
        return line;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[256];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) break;
      buffered.append(buf, static_cast<std::size_t>(n));
    }
    return "";
  }

  /// Waits (bounded) for the peer to end; its wait status, or -1.
  int wait_exit(int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(20000);
    }
    return -1;
  }

  /// Stopped with SIGTERM, and SIGKILL when that is not heeded (ser2net
  /// whose listener failed ignores SIGTERM).
  ~PeerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (wait_exit(5000) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (out >= 0) close(out);
  }
};

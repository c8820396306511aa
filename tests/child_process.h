// Test support for work that must run in a process of its own on the real
// machine: a child that can be killed at any moment, or many children at
// once. The child's standard input and output are /dev/null, so the Linux
// console and keyboard touch no terminal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "machine/machine.h"

/// Forks a child that chooses the Linux machine, runs body and ends with
/// body's result (an int; 0 for success). The parent gets the child's pid,
/// or -1 when fork failed.
template <typename Body>
pid_t fork_linux_child(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
  }
  machine_use_linux();
  _exit(body());
}

/// Waits for the child: its exit status, 128 + the signal that ended it, or
/// -1 when there is no such child.
inline int wait_child(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is tried again.
  for (int tries = 0;; ++tries) {
    if (waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR || tries == 1000) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

/// Microseconds an unkilled run of the child takes, from fork to its end
/// (the shortest of three, so a cold first run does not widen it): the
/// window in which the kill tests pick their moments.
template <typename Body>
long child_run_micros(Body body) {
  long shortest = 0;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    wait_child(fork_linux_child(body));
    auto took = std::chrono::steady_clock::now() - start;
    long us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    if (i == 0 || us < shortest) shortest = us;
  }
  return shortest;
}

/// Starts the child, lets it run delay_us microseconds and kills it (SIGKILL).
/// True when the kill came before the child had ended by itself.
template <typename Body>
bool kill_child_after(Body body, long delay_us) {
  pid_t pid = fork_linux_child(body);
  if (pid < 0) return false;
  if (delay_us > 0) usleep(static_cast<useconds_t>(delay_us));
  kill(pid, SIGKILL);
  return wait_child(pid) == 128 + SIGKILL;
}

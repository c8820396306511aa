// What the serial port tests share: the door's side of a line (receiving
// and transmitting as the door would, waiting a bounded time) and the far
// side's reads.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "machine/clock.h"
#include "machine/linux/linux_parts.h"
#include "machine/serial.h"

constexpr std::uint16_t kPort = 0;  // COM1, the port every serial test uses

/// Puts the Linux serial ports, and the real clock they wait on, in place of
/// the virtual machine's; everything else stays virtual.
inline void use_linux_lines() {
  const MachineParts linux_parts = linux_machine_parts();
  machine_install(MachineParts{.clock = linux_parts.clock, .serial = linux_parts.serial});
}

inline std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// Reads from fd until size bytes came or a generous time passed.
inline std::string read_from(int fd, std::size_t size, int timeout_ms = 10000) {
  std::string got;
  for (int waited = 0; got.size() < size && waited < timeout_ms; waited += 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, std::min(sizeof buf, size - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

inline void write_to(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The door's side: what it receives, waiting (bounded) as the door would.
inline std::string receive(std::size_t size, int timeout_ms = 10000) {
  std::string got;
  std::uint64_t deadline = clock_now_ms() + static_cast<std::uint64_t>(timeout_ms);
  while (got.size() < size && clock_now_ms() < deadline) {
    if (serial_status(kPort) & kSerialInputReady) got.push_back(static_cast<char>(serial_receive(kPort)));
    else clock_idle();
  }
  return got;
}

inline void transmit(const std::string& bytes) {
  for (char c : bytes) serial_transmit(kPort, static_cast<std::uint8_t>(c));
}

// Waits (bounded) until the status word's bit is as wanted.
inline bool status_becomes(std::uint16_t bit, bool set, int timeout_ms = 10000) {
  std::uint64_t deadline = clock_now_ms() + static_cast<std::uint64_t>(timeout_ms);
  while (clock_now_ms() < deadline) {
    if (((serial_status(kPort) & bit) != 0) == set) return true;
    clock_idle();
  }
  return false;
}


// Shared test support: every test that touches the door's process-wide state
// derives its fixture from DoorTest, which puts the process on the virtual
// machine and resets every record before the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/exit_codes.h"
#include "doorkit/session.h"
#include "machine/console.h"
#include "machine/machine.h"
#include "machine/virtual/virtual_machine.h"
#include "verifier/verifier.h"

using ::testing::HasSubstr;
using ::testing::Not;

/// Resets all process-wide state and chooses the virtual machine.
inline void reset_process_state() {
  machine_use_virtual();
  door = DoorSession{};
  verifier_reset_state();
}

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_process_state(); }
  void TearDown() override { reset_process_state(); }
};

/// Runs body, which must end the process; returns the status it ended with
/// (-1 when it returned instead).
inline int exit_status_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessExit& e) {
    return e.status;
  }
  return -1;
}

/// A console row with its trailing blanks removed.
inline std::string screen_row(int row) {
  std::string text(console_row_text(row));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

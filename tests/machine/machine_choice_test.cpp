// Choosing the machine: a part used before any machine was chosen stops the
// program with a message naming the part, instead of running on some
// machine by default; tests swap single parts by a call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "door_test.h"
#include "machine/clock.h"
#include "machine/linux/linux_parts.h"
#include "machine/parts.h"
#include "peer_process.h"

TEST(MachineChoice, APartUsedBeforeTheChoiceStopsTheProgramAndSaysWhich) {
  struct Case {
    const char* part;   // the driver's name for the part it uses
    const char* named;  // how the message names it
  };
  const Case cases[] = {
      {"clock", "clock"},   {"keyboard", "keyboard"}, {"files", "files"},
      {"serial", "serial ports"}, {"console", "console"}, {"process", "process"},
      {"log", "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    PeerProcess driver;
    ASSERT_TRUE(driver.start({ZEMBO_CONSOLE_DRIVER, "unchosen", c.part}));
    std::string message = driver.read_line();
    int status = driver.wait_exit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "wait status " << status;
    EXPECT_THAT(message,
                HasSubstr(std::string("machine's ") + c.named + " was used before a machine was chosen"));
  }
}

class MachinePartsTest : public DoorTest {};

TEST_F(MachinePartsTest, InstallingOnePartKeepsTheOthers) {
  // The virtual clock stands still; the real one moves on its own.
  vclock_advance(5000);
  EXPECT_EQ(clock_now_ms(), 5000u);
  const MachineParts linux_parts = linux_machine_parts();
  machine_install(MachineParts{.clock = linux_parts.clock});
  EXPECT_NE(clock_now_ms(), 5000u);
  // The keyboard is still the scripted one.
  vkeyboard_press(0, 'k');
  KeyPeek key;
  ASSERT_TRUE(keyboard_peek(&key));
  EXPECT_EQ(key.char_code, 'k');
  machine_use_virtual();
  EXPECT_EQ(clock_now_ms(), 0u);
}

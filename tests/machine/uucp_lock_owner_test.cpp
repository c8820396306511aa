// A UUCP lock whose owner runs as another user: kill(owner, 0) answers EPERM,
// which says the process exists, so the lock is not stale and the device stays
// its owner's. Needs root, to give the lock a live owner the door may not signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "machine/linux/serial/uucp_lock.h"

namespace {
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(UucpLockOwner, AnOwnerThatMayNotBeSignalledStillHoldsTheDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the lock's owner must run as a user the door is not";
  constexpr uid_t kDoorUser = 65534;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zembo-eperm-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  chmod(dir.c_str(), 01777);  // a lock directory as /var/lock is on many systems
  const char* device = "/dev/null";
  char name[128];
  ASSERT_TRUE(uucp_lock_name(device, name, sizeof name));
  std::string lock_path = (dir / name).string();

  // The owner: a process of root's, no kin of the door (a sibling, not an ancestor).
  pid_t owner = fork();
  if (owner == 0) {
    pause();
    _exit(0);
  }
  char content[16];
  std::snprintf(content, sizeof content, "%10ld\n", static_cast<long>(owner));
  std::ofstream(lock_path) << content;

  // The door, as another user, asks for the device.
  pid_t door = fork();
  if (door == 0) {
    if (setgid(kDoorUser) != 0 || setuid(kDoorUser) != 0) _exit(10);
    if (kill(owner, 0) == 0 || errno != EPERM) _exit(11);  // the case under test
    setenv("ZEMBO_LOCK_DIR", dir.c_str(), 1);
    UucpLock lock;
    UucpLockResult result = uucp_lock_take(device, &lock);
    if (result != UucpLockResult::Busy) _exit(1 + static_cast<int>(result));
    _exit(lock.owner == owner ? 0 : 20);
  }
  int status = 0;
  waitpid(door, &status, 0);
  kill(owner, SIGKILL);
  waitpid(owner, nullptr, 0);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken, 2: lent, 4: odd; 10: could not become the other user, "
                                       "11: the owner could be signalled, 20: another owner named";
  EXPECT_EQ(read_text(lock_path), content) << "the owner's lock was touched";
  std::filesystem::remove_all(dir);
}

// A lock the door may not read (another user's, mode 0600) names no one the
// door can see: new, it is waited for and then left alone, as a lock another
// program is still writing would be. Needs root, to make the lock another
// user's.
TEST(UucpLockOwner, ANewLockTheDoorMayNotReadIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the lock must belong to a user the door is not";
  constexpr uid_t kDoorUser = 65534;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zembo-unreadable-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  chmod(dir.c_str(), 01777);
  const char* device = "/dev/null";
  char name[128];
  ASSERT_TRUE(uucp_lock_name(device, name, sizeof name));
  std::string lock_path = (dir / name).string();
  std::ofstream(lock_path) << "      1234\n";
  chmod(lock_path.c_str(), 0600);

  pid_t door = fork();
  if (door == 0) {
    if (setgid(kDoorUser) != 0 || setuid(kDoorUser) != 0) _exit(10);
    setenv("ZEMBO_LOCK_DIR", dir.c_str(), 1);
    UucpLock lock;
    UucpLockResult result = uucp_lock_take(device, &lock);
    _exit(result == UucpLockResult::Unsettled ? 0 : 1 + static_cast<int>(result));
  }
  int status = 0;
  waitpid(door, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken, 2: lent, 3: busy, 4: odd; 10: could not become the other user";
  EXPECT_EQ(read_text(lock_path), "      1234\n") << "the lock was touched";
  std::filesystem::remove_all(dir);
}

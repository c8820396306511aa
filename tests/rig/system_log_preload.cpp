// A preload library for the tests of the real binary (tests only, never
// installed): the system log becomes a socket the test serves, so a test
// reads back the records the door sends there and the machine's own log
// gets none of them.
//
//   LD_PRELOAD=libzembo_system_log.so ZEMBO_RIG_SYSTEM_LOG=<socket> zembo ...
//
// A connect() to the local socket /dev/log goes to <socket> instead; every
// other connect() goes through as it is. Without ZEMBO_RIG_SYSTEM_LOG
// nothing changes.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSystemLog = "/dev/log";

bool names_system_log(const sockaddr* address, socklen_t length) {
  if (!address || length <= offsetof(sockaddr_un, sun_path) || address->sa_family != AF_UNIX) return false;
  const auto* local = reinterpret_cast<const sockaddr_un*>(address);
  std::size_t room = length - offsetof(sockaddr_un, sun_path);
  return strnlen(local->sun_path, room) == std::strlen(kSystemLog) &&
         std::strncmp(local->sun_path, kSystemLog, room) == 0;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
  static ConnectFn next = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
  const char* served = std::getenv("ZEMBO_RIG_SYSTEM_LOG");
  if (!served || !*served || !names_system_log(address, length)) return next(fd, address, length);
  sockaddr_un instead{};
  instead.sun_family = AF_UNIX;
  if (std::strlen(served) >= sizeof instead.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(instead.sun_path, served);
  return next(fd, reinterpret_cast<const sockaddr*>(&instead), sizeof instead);
}

// The Linux log: the system log through the local syslog socket, the local
// time stamp, and the copy of a start-up failure on standard error.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/linux/linux_parts.h"
#include "machine/log.h"

namespace {

constexpr const char* kSystemLogSocket = "/dev/log";
constexpr int kUserFacility = 1 << 3;  // LOG_USER
constexpr int kNoticeLevel = 5;        // LOG_NOTICE
constexpr int kWarningLevel = 4;       // LOG_WARNING
// A system log too busy to take a record within this long loses it rather
// than keep the BBS waiting for the door.
constexpr int kSendTimeoutMs = 2000;

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One message to the socket at path: a datagram, or on a stream socket the
// message and a NUL, as syslog(3) does.
bool send_to_log(const char* path, const char* message, std::size_t size) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      int why = errno;
      close(fd);
      if (why == EPROTOTYPE) continue;  // the other kind of socket
      return false;
    }
    bool sent = type == SOCK_DGRAM ? send(fd, message, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size)
                                   : send_all(fd, message, size + 1);
    close(fd);
    return sent;
  }
  return false;
}

std::string linux_log_setting() {
  const char* value = std::getenv("ZEMBO_LOG");
  return value ? std::string(value) : std::string();
}

bool linux_log_system(LogPriority priority, std::string_view record) {
  int level = priority == LogPriority::Notice ? kNoticeLevel : kWarningLevel;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // Fixed room: a record is cut before it is sent, never allocated for.
  static char message[8192];
  int head = std::snprintf(message, sizeof message, "<%d>%s zembo[%ld]: ", kUserFacility | level, stamp,
                           static_cast<long>(getpid()));
  if (head < 0) return false;
  std::size_t room = sizeof message - static_cast<std::size_t>(head) - 1;
  std::size_t n = record.size() < room ? record.size() : room;
  std::memcpy(message + head, record.data(), n);
  std::size_t size = static_cast<std::size_t>(head) + n;
  message[size] = '\0';
  return send_to_log(kSystemLogSocket, message, size);
}

std::string linux_log_time_stamp() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(stamp + n, sizeof stamp - n, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  return stamp;
}

long linux_log_process_id() { return static_cast<long>(getpid()); }

void linux_log_standard_error(std::string_view line) {
  if (fcntl(STDERR_FILENO, F_GETFD) == -1) return;  // closed
  if (linux_serial_names_device(STDERR_FILENO)) return;
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

const LogPart& linux_log() {
  static const LogPart part{linux_log_setting, linux_log_system, linux_log_time_stamp, linux_log_process_id,
                            linux_log_standard_error};
  return part;
}

// What the ZEMBO_COM<n> settings say: the line each port is on, and how a
// setting may be shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/linux/linux_parts.h"
#include "machine/linux/serial/serial_port_linux.h"

extern char** environ;

namespace {

// COM n is port n - 1; COM0, which Unix BBSes write for a node without a
// serial port, is port FFFFh, and has no device of its own.
unsigned com_number(std::uint16_t port) { return static_cast<std::uint16_t>(port + 1); }

}  // namespace

void port_setting(std::uint16_t number, char* value, std::size_t size) {
  char name[32];
  std::snprintf(name, sizeof name, "ZEMBO_COM%u", com_number(number));
  const char* set = std::getenv(name);
  if (set && *set) std::snprintf(value, size, "%s", set);
  else if (com_number(number) == 0) std::snprintf(value, size, "%s", "");
  else std::snprintf(value, size, "/dev/ttyS%u", static_cast<unsigned>(number));
}

int inherited_fd(const char* value) {
  if (std::strncmp(value, "fd:", 3) != 0) return -1;
  const char* digits = value + 3;
  if (*digits == '\0') return -1;
  long fd = 0;
  for (const char* c = digits; *c; ++c) {
    if (*c < '0' || *c > '9' || fd > 65535) return -1;
    fd = fd * 10 + (*c - '0');
  }
  return static_cast<int>(fd);
}

bool is_rfc2217(const char* value) { return std::strncmp(value, "rfc2217://", 10) == 0; }

bool linux_serial_names_device(int fd) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* e = *entry;
    if (std::strncmp(e, "ZEMBO_COM", 9) != 0) continue;
    const char* c = e + 9;
    if (*c < '0' || *c > '9') continue;
    while (*c >= '0' && *c <= '9') ++c;
    if (*c != '=') continue;
    const char* value = c + 1;
    if (is_rfc2217(value) || *value == '\0') continue;
    if (int inherited = inherited_fd(value); inherited >= 0) {
      if (inherited == fd || same_line(inherited, fd)) return true;
    } else if (same_line_as_path(fd, value)) {
      return true;
    }
  }
  return false;
}

std::string serial_setting_without_credentials(std::string_view setting) {
  // A device's path is shown as it is: a path is no secret, and '@' is one
  // of the characters udev's device names may hold.
  if (setting.empty() || setting.front() == '/') return std::string(setting);
  std::size_t scheme = setting.find("://");
  std::size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::string_view rest = setting.substr(host);
  // A user name and password end at the last '@', whatever they hold ('/'
  // and '?' included); a query or a fragment may carry one too.
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string clean(setting.substr(0, host));
  clean += rest;
  return clean;
}

// The start-up yardstick on a device line: a plain program that opens the
// line the door would be given (ZEMBO_COM1, a device path) and writes one
// byte on it, exec'd and timed to that byte as the door is to its first.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int main() {
  const char* line = std::getenv("ZEMBO_COM1");
  if (line == nullptr) return 2;
  int fd = open(line, O_WRONLY | O_NOCTTY);
  if (fd < 0) return 2;
  return write(fd, "x", 1) == 1 ? 0 : 2;
}

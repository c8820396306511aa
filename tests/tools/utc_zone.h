// The tools' tests read and show times in UTC, whatever the machine's zone:
// TZ is UTC for as long as a UtcZone lives, and is put back after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// Time as the door sees it: the minute of the hour of the local clock,
// millisecond delays, and `clock_idle`, which every polling loop calls when a
// poll found nothing. On Linux idle blocks until input may be there, the
// minute may have changed, or a short interval passes, so waiting costs no
// processor time. On the virtual clock, delays and idle move virtual time to
// the next scheduled event, so a whole call-back runs in milliseconds.
//
// Threads and signals: for the door's one thread. The carrier watcher's
// thread calls none of these; a signal handler reaches them only through
// the ending steps of a crash or of a stop not served in time, which an
// alarm bounds (machine/linux/process/README.md).
#pragma once

#include <cstdint>

/// Minute of the hour (0 to 59), local time.
std::uint16_t clock_minute();

/// Waits ms milliseconds.
void clock_delay_ms(std::uint32_t ms);

/// Called by a polling loop after a poll that found nothing.
void clock_idle();

/// Milliseconds since an arbitrary start, never going back.
std::uint64_t clock_now_ms();

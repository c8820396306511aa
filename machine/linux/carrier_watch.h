// Waiting for a tty's carrier without looking at it again and again: a thread
// sleeps in TIOCMIWAIT until carrier detect changes and then wakes idle
// through a pipe, so a door waiting on a line with modem lines takes no
// processor time. A driver that refuses TIOCMIWAIT (or a line that is gone)
// turns the watch into "refused", and the carrier is looked at on a short
// interval instead.
#pragma once

#include <pthread.h>

struct CarrierWatchThread;

struct CarrierWatch {
  bool running = false;
  int wake_fd = -1;                      ///< readable when the carrier may have changed
  int line_fd = -1;                      ///< the thread's own descriptor of the line (it closes it)
  pthread_t thread{};
  CarrierWatchThread* shared = nullptr;  ///< what the thread and the door share, the thread's to free
};

/// Starts watching the carrier of the tty on fd. false when no thread could
/// be started (the door then looks at the carrier on an interval).
bool carrier_watch_start(CarrierWatch* w, int fd);
/// True while the thread waits in TIOCMIWAIT (not refused).
bool carrier_watch_active(const CarrierWatch* w);
/// Takes what woke the descriptor.
void carrier_watch_take_wake(CarrierWatch* w);
/// Ends the thread and lets go of the descriptor. Safe in a signal handler.
void carrier_watch_stop(CarrierWatch* w);

// Waiting for a tty's carrier without looking at it again and again: a thread
// sleeps in TIOCMIWAIT until carrier detect changes and then wakes idle
// through a pipe, so a door waiting on a line with modem lines takes no
// processor time. A driver that refuses TIOCMIWAIT (or a line that is gone)
// turns the watch into "refused", and the carrier is looked at on a short
// interval instead. Stopping the watch takes the thread out of its wait
// wherever the stop finds it, and joins it.
#pragma once

#include <pthread.h>

struct CarrierWatchThread;

struct CarrierWatch {
  bool running = false;
  int wake_fd = -1;                      ///< readable when the carrier may have changed
  int line_fd = -1;                      ///< the thread's own descriptor of the line
  pthread_t thread{};
  CarrierWatchThread* shared = nullptr;  ///< what the thread and the door share (a fixed record)
};

/// Starts watching the carrier of the tty on fd. false when no thread could
/// be started (the door then looks at the carrier on an interval).
bool carrier_watch_start(CarrierWatch* w, int fd);
/// True while the thread waits in TIOCMIWAIT (not refused).
bool carrier_watch_active(const CarrierWatch* w);
/// Takes what woke the descriptor.
void carrier_watch_take_wake(CarrierWatch* w);
/// Ends the thread and joins it, then closes its descriptors: when this
/// returns the thread is gone and holds nothing of the line. (A thread that
/// a driver keeps in its wait beyond a second is left to itself, with its
/// descriptors.) Callable from the signal handlers that end the door: it
/// neither allocates nor takes a lock the door's thread may hold there.
void carrier_watch_stop(CarrierWatch* w);

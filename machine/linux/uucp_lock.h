// UUCP lock files for serial devices, in the HDB form that dial-out programs
// and getty share: /var/lock/LCK..<device> holding the owner's process id as
// ten digits and a newline. A lock whose owner no longer runs is stale and is
// taken over; a live owner's lock keeps the device from us.
#pragma once

#include <cstddef>

struct UucpLock {
  bool held = false;
  char path[256] = {};  ///< the lock file, when held
  long owner = 0;       ///< the running process that holds the device, when Busy
};

enum class UucpLockResult : unsigned char {
  Taken,       ///< the lock is ours (or no lock could be kept: no lock directory we may write)
  Busy,        ///< a running process holds the device
};

/// The lock file's name for a device path: the path below /dev with '/' as
/// '_' (/dev/ttyS0 is LCK..ttyS0, /dev/pts/3 LCK..pts_3), after following
/// symbolic links. Writes at most size bytes; false when it does not fit.
bool uucp_lock_name(const char* device, char* name, std::size_t size);

/// Takes the lock for device in the lock directory (ZEMBO_LOCK_DIR when set,
/// else /var/lock). A directory that is missing or not writable is taken as
/// a system without UUCP locking: Taken, with nothing held.
UucpLockResult uucp_lock_take(const char* device, UucpLock* lock);

/// Removes a held lock file, if it is still ours. Safe in a signal handler.
void uucp_lock_release(UucpLock* lock);

// UUCP lock files for serial devices, in the HDB form that dial-out programs
// and getty share: /var/lock/LCK..<device> holding the owner's process id as
// ten digits and a newline. A lock whose owner no longer runs is stale and is
// taken over; a live owner's lock keeps the device from us, unless the owner
// is the BBS that started the door (an ancestor, or the leader of the door's
// session): then the BBS is lending us its line, and its lock stays as it is.
// The process id is read as other programs write it: ASCII digits (HDB),
// or four bytes of binary (the older form) when they are not ASCII digits.
// A lock that names no process (empty, unreadable, no digits) may be one a
// program has just made and not written yet: it is waited for, and taken
// over only once it is old enough to be a dead program's.
// The lock directory is world-writable on many systems, so nothing in it is
// trusted: the lock is written under a fresh temporary name (O_EXCL and
// O_NOFOLLOW) and linked into place, and only a regular file whose owner is
// gone is ever removed.
#pragma once

#include <cstddef>

struct UucpLock {
  bool held = false;     ///< the lock file is ours, removed on release
  long owner = 0;        ///< Lent or Busy: the process id in the lock file (0: none readable)
  char path[256] = {};   ///< the lock file, when held, lent or busy
};

enum class UucpLockResult : unsigned char {
  Taken,  ///< the lock is ours (or no lock could be kept: no lock directory we may write)
  Lent,   ///< the BBS that started us holds it: the line is ours to use, the lock stays its own
  Busy,   ///< a running process that is no kin of ours holds the device (owner says which)
  Odd,    ///< the lock's name is taken by something that is not a lock file (a link, a FIFO)
  Unsettled,  ///< a lock file that names no process stayed so, too new to be a dead program's
};

/// How long a lock that names no process is waited for, and how old it must
/// be before it is taken as a dead program's.
constexpr int kUucpLockSettleMs = 3000;
constexpr int kUucpLockDeadAgeS = 10;

/// The lock file's name for a device path: the path below /dev with '/' as
/// '_' (/dev/ttyS0 is LCK..ttyS0, /dev/pts/3 LCK..pts_3), after following
/// symbolic links. Writes at most size bytes; false when it does not fit.
bool uucp_lock_name(const char* device, char* name, std::size_t size);

/// Takes the lock for device in the lock directory (ZEMBO_LOCK_DIR when set,
/// else /var/lock). A directory that is missing or not writable is taken as
/// a system without UUCP locking: Taken, with nothing held. A lock that
/// names no process is looked at again as it changes, for at most
/// kUucpLockSettleMs; still so and younger than kUucpLockDeadAgeS seconds,
/// it is Unsettled (path names it).
UucpLockResult uucp_lock_take(const char* device, UucpLock* lock);

/// True when pid is this process's parent or an ancestor of it, or the leader
/// of its session. Never for pid 1: init is everyone's ancestor.
bool uucp_lock_owner_is_kin(long pid);

/// Removes a held lock file, if it is still ours. Safe in a signal handler.
void uucp_lock_release(UucpLock* lock);

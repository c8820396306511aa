// The door's I/O error numbers. They follow the DOS convention where the
// door's logic needs them; every errno becomes one of these in one place,
// io_error_from_errno, whose table is the whole of the mapping.
//
//   errno                          door error
//   ENOENT                          2  file not found
//   ENOTDIR                         3  path not found
//   EMFILE, ENFILE                  4  too many open files
//   EACCES, EPERM, EAGAIN, EROFS,
//   EWOULDBLOCK, EBUSY, ETXTBSY     5  access denied (a lock held elsewhere too)
//   EBADF                           6  invalid handle
//   ENOMEM                          8  not enough memory
//   EISDIR                         17  not a file
//   EEXIST                         80  file exists
//   ENOSPC, EDQUOT, EFBIG         101  disk write error
//   EIO, EPIPE                    162  hardware failure
//   anything else                 255  unexpected
//
// Not from errno: 12, a file refused for good, where no lock is involved
// and waiting would not help (the sysop's log file when the door will not
// trust it or may not write it; the text says why), and the DOS numbers of
// reading and writing text files (100-106).
//
// A routine that tells why it failed returns an IoStatus: the number and
// the system's own text for it, as one value ("Permission denied", or the
// door's reason for a file it will not take).
//
// Threads and signals: io_error_from_errno reads only its table, so any
// thread and a signal handler may call it. An IoStatus holds a string: no
// signal handler makes one.
#pragma once

#include <string>

enum : int {
  kIoOk = 0,
  kIoFileNotFound = 2,
  kIoPathNotFound = 3,
  kIoTooManyFiles = 4,
  kIoAccessDenied = 5,
  kIoInvalidHandle = 6,
  kIoNoMemory = 8,
  kIoRefused = 12,
  kIoNotAFile = 17,
  kIoFileExists = 80,
  kIoReadPastEnd = 100,
  kIoWriteFailed = 101,
  kIoFileNotOpen = 103,
  kIoNotOpenForInput = 104,
  kIoNotOpenForOutput = 105,
  kIoInvalidNumber = 106,
  kIoHardwareFailure = 162,
  kIoUnexpected = 255,
};

/// The door's error number for an errno value (0 for 0).
int io_error_from_errno(int err);

/// A result with its reason.
struct IoStatus {
  int code = kIoOk;  ///< the door's error number; 0 on success
  std::string text;  ///< the system's words for it; "" on success
  bool ok() const { return code == kIoOk; }
};

/// The status for errno value err: its number and the system's text (a
/// success for 0).
IoStatus io_status_from_errno(int err);

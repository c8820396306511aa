// The one mapping from errno to the door's I/O error numbers.

#include "machine/io_error.h"

#include <cerrno>
#include <cstring>

// Sorts errno values through a switch that keeps no state, then pairs the number with the system's
// text for callers that report a reason.
int io_error_from_errno(int err) {
  switch (err) {
    case 0: return kIoOk;
    case ENOENT: return kIoFileNotFound;
    case ENOTDIR: return kIoPathNotFound;
    case EMFILE:
    case ENFILE: return kIoTooManyFiles;
    case EACCES:
    case EPERM:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Two case labels of equal value do not compile, so this one exists only where the constants
    // differ.
    case EWOULDBLOCK:
#endif
    case EROFS:
    case EBUSY:
    case ETXTBSY: return kIoAccessDenied;
    case EBADF: return kIoInvalidHandle;
    case ENOMEM: return kIoNoMemory;
    case EISDIR: return kIoNotAFile;
    case EEXIST: return kIoFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kIoWriteFailed;
    case EIO:
    case EPIPE: return kIoHardwareFailure;
    default: return kIoUnexpected;
  }
}

IoStatus io_status_from_errno(int err) {
  // strerror(0) returns words too; leaving early keeps a success's text empty.
  if (err == 0) return {};
  // The string copies strerror's text, which a later call may overwrite.
  return IoStatus{io_error_from_errno(err), std::strerror(err)};
}

// Turning the system's errno values into the DOS error codes the programs expect.
#pragma once

#include "dos/dos.h"

// Codes only this layer gives, beside the ones of the table's contract.
inline constexpr DosError errLockViolation = 33;   // a region held by another lock

// Where the failure was met: a few errno values mean something else there.
enum class ErrnoSite {
    general,
    pointerMove,  // EINVAL: a position before the start
    regionLock,   // EACCES, EAGAIN: the region is locked by another
};

// The one mapping of errno values to DOS codes.
DosError dosErrorFromErrno(int errnoValue, ErrnoSite site = ErrnoSite::general);

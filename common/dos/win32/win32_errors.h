// Turning GetLastError's codes into the DOS error codes the programs expect.
#pragma once

#include "dos/dos.h"

// A code only this layer gives, beside the ones of the table's contract.
inline constexpr DosError errLockViolation = 33;  // a region held by another lock

// Where the failure was met: a few codes mean something else there.
enum class Win32Site {
    general,
    pointerMove,  // ERROR_INVALID_PARAMETER: a position before the start
    regionLock,   // ERROR_LOCK_VIOLATION stays 33 there; elsewhere it is a refused access
};

// The one mapping of Win32 error codes to DOS codes.
DosError dosErrorFromWin32(unsigned long code, Win32Site site = Win32Site::general);

// The same for the calling thread's last error.
DosError lastDosError(Win32Site site = Win32Site::general);

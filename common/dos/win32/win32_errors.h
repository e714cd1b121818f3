// Turning GetLastError's codes into the DOS error codes the programs expect.
#pragma once

#include "dos/dos.h"

// Where the failure was met: a few codes mean something else there.
enum class Win32Site {
    general,
    pointerMove,  // ERROR_INVALID_PARAMETER: a position before the start
};

// The one mapping of Win32 error codes to DOS codes.
DosError dosErrorFromWin32(unsigned long code, Win32Site site = Win32Site::general);

// The same for the calling thread's last error (GetLastError).
DosError dosErrorFromLastError(Win32Site site = Win32Site::general);

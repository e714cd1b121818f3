// Turning the system's errno values into the DOS error codes the programs expect.
#pragma once

#include "dos/dos.h"

// Where the failure was met: a few errno values mean something else there.
enum class ErrnoSite {
    general,
    pointerMove,  // EINVAL: a position before the start
};

// The one mapping of errno values to DOS codes.
DosError dosErrorFromErrno(int errnoValue, ErrnoSite site = ErrnoSite::general);

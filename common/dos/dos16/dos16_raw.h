// The raw calls of open files: one DOS call each, with no read-ahead, no
// write-behind and no names. The read-ahead and write-behind (dos16_handles.h) are
// written over this table alone, so they hold nothing of DOS itself.
#pragma once

#include <cstdint>

#include "dos/dos.h"

struct RawFileCalls {
    // A short read is not a failure; 0 bytes means the end of the file.
    DosError (*read)(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
    // count is at least 1; fewer bytes written than asked is a full disk, not a failure.
    DosError (*write)(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
    DosError (*seek)(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);
    // Ends the file at the current position.
    DosError (*truncate)(DosHandle handle);
    DosError (*close)(DosHandle handle);
    // A file on a disk, rather than a device: only those are read ahead and held back.
    bool (*isDisk)(DosHandle handle);
};

// DOS's: INT 21h functions 3Fh, 40h, 42h, 40h with no bytes, 3Eh and 4400h.
extern const RawFileCalls dosRawCalls;

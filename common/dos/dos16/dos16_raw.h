// The raw calls of open files on DOS, one INT 21h call each, with no read-ahead,
// no write-behind and no names, and the table's open files over them: the handle
// cache (dos/handle_cache.h) keeps DOS's own handle numbers and gives up to three
// disk files at a time a read-ahead and write-behind block of 4 KiB; a device, or
// a fourth file, goes straight to DOS, which checks each handle's access itself.
#pragma once

#include "dos/handle_cache.h"

// INT 21h functions 3Fh, 40h, 42h and 40h (an append), 42h, 40h with no bytes,
// 3Eh and 4400h.
extern const RawFileCalls dosRawCalls;

extern HandleCache openFiles;

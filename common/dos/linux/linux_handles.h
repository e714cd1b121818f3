// The open files of the Linux table: the handle cache (dos/handle_cache.h) over
// the system's calls on descriptors. The cache numbers the handles from 5 up;
// 0, 1 and 2 are the process's standard input, output and error, descriptors 0
// to 2, and are never cached. Each regular file gets a read-ahead and
// write-behind block of 64 KiB.
#pragma once

#include "dos/handle_cache.h"

extern HandleCache openFiles;

// The descriptor behind a handle: 0 to 2 for the standard ones, -1 for an
// unknown, reserved or closed one.
inline int descriptorOf(DosHandle handle) { return static_cast<int>(systemFileOf(openFiles, handle)); }

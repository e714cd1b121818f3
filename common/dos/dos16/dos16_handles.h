// The read-ahead and write-behind of open files, over the raw calls of
// dos16_raw.h. A few disk files at a time get a block each: reads are served from
// it and the file is read a block at a time; written bytes are held in it and
// handed to the file a block at a time, before any move of the file pointer,
// before every service by name, and at the close. A block holds either bytes read
// ahead of the caller (the file pointer is then past them) or bytes held back
// (the pointer is then before them), never both, so the position the caller sees
// is always the file pointer less what is unread, or plus what is held. A handle
// without a block (a device, or one beyond the few) goes straight to the raw calls.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "dos/dos16/dos16_raw.h"

inline constexpr int cachedFileCount = 3;
inline constexpr uint16_t cacheBlockBytes = 4096;

enum class CachedAccess : uint8_t { read, write, readWrite };

// The raw calls the blocks are filled from and drained to.
void useRawCalls(const RawFileCalls& calls);

// A handle just opened: a disk file gets a block when one is free.
void cacheHandle(DosHandle handle, CachedAccess access);

DosError cachedRead(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
// A write of 0 bytes ends the file where the caller stands.
DosError cachedWrite(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
DosError cachedSeek(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);
// The read-ahead seen directly (DosServices::readAhead).
DosError cachedLook(DosHandle handle, int32_t advance, DosReadAhead* view);

// Hands held-back bytes to the file: 0, 101 when it took fewer, or the failure.
// What could not be written is dropped either way.
DosError handOverHeld(DosHandle handle);
DosError handOverAllHeld();
// Forgets what the handle holds back, for a file about to be erased.
void dropHeld(DosHandle handle);
// Hands over what the handle holds back, closes it and frees its block; the
// first failure is returned.
DosError cachedClose(DosHandle handle);

// The table of open handles, and the read-ahead and write-behind caches of the
// regular files in it.
//
// DOS handles 0, 1 and 2 are the process's standard input, output and error and
// are never cached; 3 and 4 are reserved and never given out; files opened by the
// layer get handles from 5 up, one slot each. A slot's cache holds either bytes
// read ahead of the caller (the descriptor's offset is then past them) or bytes
// held back from the system (the descriptor's offset is then before them), never
// both, so the position the caller sees is always the descriptor's offset less
// what is unread, or plus what is held.
#pragma once

#include <cstdint>

#include "dos/dos.h"

inline constexpr int handleSlotCount = 32;
inline constexpr DosHandle firstTableHandle = 5;
inline constexpr uint32_t handleCacheSize = 64 * 1024;

enum class SlotAccess : uint8_t { read, write, readWrite, directoryLock };

// The descriptor behind a handle: 0 to 2 for the standard ones, the slot's for a
// table handle, -1 for an unknown, reserved or closed one.
int descriptorOf(DosHandle handle);
bool isTableHandle(DosHandle handle);
bool isStandardHandle(DosHandle handle);
SlotAccess accessOf(DosHandle handle);

// Takes a free slot for an open descriptor; noHandle when the table is full.
DosHandle claimHandle(int descriptor, SlotAccess access);
bool tableHasRoom();

// Hands over what the handle holds back, closes the descriptor and frees the
// slot; the first failure is returned.
DosError releaseHandle(DosHandle handle);

// Hands held-back bytes to the system: 0, or 101 when the disk took fewer, or
// the mapped failure. What could not be written is dropped either way.
DosError handOverHeldBytes(DosHandle handle);
DosError handOverAllHeldBytes();

// Reads and writes through the caches (directly for what is not a regular file).
DosError readThroughCache(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
DosError writeThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
// A write at the end of the file as it stands then, in one step (O_APPEND), after
// what the handle holds back; nothing is held back or read ahead afterwards.
DosError appendThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
// The read-ahead seen directly: the caller's place moved by advance, then the
// unread bytes shown (see DosServices::readAhead).
DosError readAheadOf(DosHandle handle, int32_t advance, DosReadAhead* view);
DosError movePointerOf(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);

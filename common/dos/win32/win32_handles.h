// The table of open handles, and the read-ahead and write-behind caches of the
// disk files in it.
//
// DOS handles 0, 1 and 2 are the process's standard input, output and error and
// are never cached; 3 and 4 are reserved and never given out; files opened by the
// layer get handles from 5 up, one slot each. A slot's cache holds either bytes
// read ahead of the caller (the system's file pointer is then past them) or bytes
// held back from the system (the pointer is then before them), never both, so the
// position the caller sees is always the system's pointer less what is unread, or
// plus what is held.
#pragma once

#include <cstdint>

#include "dos/dos.h"

inline constexpr int handleSlotCount = 32;
inline constexpr DosHandle firstTableHandle = 5;
inline constexpr uint32_t handleCacheSize = 64 * 1024;

enum class SlotAccess : uint8_t { read, write, readWrite, directoryLock };

// The system's handle behind a DOS handle (a HANDLE): the standard ones from
// GetStdHandle, the slot's for a table handle, nullptr for an unknown, reserved
// or closed one, and for a standard handle the process does not have.
void* systemHandleOf(DosHandle handle);
bool isStandardHandle(DosHandle handle);
SlotAccess accessOf(DosHandle handle);

// Takes a free slot for an open system handle; noHandle when the table is full.
// desired and share are CreateFileA's, kept for opening the file again.
DosHandle claimHandle(void* systemHandle, SlotAccess access, unsigned long desired = 0, unsigned long share = 0);
bool tableHasRoom();

// For the replacement of a file that this layer holds open, which the system
// refuses: closes every table handle open on the same file as `name` (its held
// bytes handed over, its position kept) and returns how many; the handles keep
// their numbers. reopenSetAside opens them again, on `name`, at their positions.
int setAsideHandlesOn(const char* name);
DosError reopenSetAside(const char* name);

// Holds other programs' writers off the file of a handle with the system's share
// modes (the service holdWriters): another open is had while writers are held off
// that denies writing, which the system grants only while no handle, this
// process's own too, is open for writing (else 5), and while it lasts every open
// for writing is refused with a sharing violation, which a DOS host retries.
// Through a handle open for reading only, the denying open is a second handle;
// through one open for reading and writing, the handle itself is opened again
// denying writing. 1 for a handle open for writing only or no disk file.
// releaseWritersOf lets them write again (a no-op when nothing is held); closing
// the handle, or setting it aside for a replacement, lets go too (reopenSetAside
// takes the hold again where it can).
DosError holdWritersOf(DosHandle handle);
DosError releaseWritersOf(DosHandle handle);

// Hands over what the handle holds back, closes the system handle and frees the
// slot; the first failure is returned.
DosError releaseHandle(DosHandle handle);

// Hands held-back bytes to the system: 0, or 101 when the disk took fewer, or
// the mapped failure. What could not be written is dropped either way.
DosError handOverHeldBytes(DosHandle handle);
DosError handOverAllHeldBytes();

// Reads and writes through the caches (directly for what is not a disk file).
DosError readThroughCache(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
DosError writeThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
// A write at the end of the file as it stands then, in one step, after what the
// handle holds back; nothing is held back or read ahead afterwards.
DosError appendThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
// The read-ahead seen directly: the caller's place moved by advance, then the
// unread bytes shown (see DosServices::readAhead).
DosError readAheadOf(DosHandle handle, int32_t advance, DosReadAhead* view);
DosError movePointerOf(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);

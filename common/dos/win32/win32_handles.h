// The open files of the Windows table: the handle cache (dos/handle_cache.h) over
// the system's calls on HANDLEs. The cache numbers the handles from 5 up; 0, 1
// and 2 are the process's standard handles (GetStdHandle) and are never cached.
// Each disk file gets a read-ahead and write-behind block of 64 KiB.
//
// Beside the cache, what only Windows needs of a handle: how it was opened, so
// that it can be opened again at its place, for the replacement of a file the
// layer holds open (which the system refuses) and for the hold of writers made of
// share modes.
#pragma once

#include "dos/handle_cache.h"

extern HandleCache openFiles;

// The system's handle behind a DOS handle (a HANDLE), nullptr for an unknown,
// reserved or closed one, and for a standard handle the process does not have.
void* systemHandleOf(DosHandle handle);

// Takes a free place for an open system handle; noHandle when the table is full.
// desired and share are CreateFileA's, kept for opening the file again.
DosHandle claimOpenedHandle(void* systemHandle, FileAccess access, unsigned long desired = 0, unsigned long share = 0);

// Lets a hold of writers go, hands over what the handle holds back, closes it and
// frees its place; the first failure is returned.
DosError closeOpenedHandle(DosHandle handle);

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

// The files the DOS table holds open, each by the full name DOS knows it by.
//
// DOS has no way to keep a file readable under a handle once its name is gone, as
// other systems do: a file erased while open has its clusters freed, and they may
// be given to the next file written. So an erase of a file the program holds open
// first closes that handle, and a replacement of one (the purge replaces the log
// it reads) renames the old file aside and opens it again under the same handle,
// at the same place; the old file is erased when that handle is closed, or when
// the run ends.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// A handle just opened by the name given: kept with its full name and access,
// and given a block of the read-ahead when it is a disk file and cached is true.
void keepOpenFile(DosHandle handle, const char* name, uint8_t accessMode, bool cached = true);
// The full name a handle of the table was opened by (or put aside under), or nullptr.
const char* nameOfOpenFile(DosHandle handle);

// Closes a handle: what it holds back goes to the file first; an old file that a
// replacement put aside is erased with it.
DosError closeOpenFile(DosHandle handle);
// Closes every handle on the file, dropping what they hold back: it is to go.
void closeOpenFilesOn(const char* name);
// The handles on `from` are on `to` now, which `from` was renamed to.
void renameOpenFilesOn(const char* from, const char* to);
// At the end of the run: the old files put aside, with their handles, are erased.
void eraseFilesPutAside();

// Puts `from` in the place of the existing file `to`, which the table may hold
// open: see above. 0, or the first failure, with `to` left as it was (or, when a
// file was made under its name meanwhile, the old file left aside, whole).
DosError replaceExisting(const char* from, const char* to);

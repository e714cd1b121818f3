// Directories on DOS: the purge's directory lock, and the current directory, which
// DOS keeps one a drive for every program, so a run gives back what it changed.
#pragma once

#include "dos/dos.h"

// The lock is the hidden file DIRLOCK.LCK in the directory, held open denying
// every other open, which SHARE enforces. With wait, a held lock is looked at
// again every timer tick, for at most waitBound; a Ctrl-C ends the wait too.
DosError lockDirectoryFile(const char* fileInDirectory, bool wait, DosHandle* handle);

// Function 3Bh, and 0Eh when the directory is on another drive, so that plain
// names are found there. The drive's directory and the current drive as they
// were are kept for giveDirectoriesBack.
DosError changeCurrentDirectory(const char* name);
// At the end of the run: every drive's directory and the current drive as they were.
void giveDirectoriesBack();

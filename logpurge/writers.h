// The purge's bounded waits on other programs: for the host's writers of a log
// to close it, and for the directory's purge lock. Each lasts at most waitBound
// (30 s), looking every 10 ms, and a wait that runs out stops the run with 5 and
// a line that says what held it.
#pragma once

#include "dos/dos.h"
#include "runtime/stopsite.h"
#include "text/textfile.h"

inline constexpr uint16_t waitPause = 10;
inline constexpr int boundedWaits = waitBound / waitPause;

enum class WriterHold { held, unavailable, stillOpen };

// One look, without waiting: held once no other process has the file open for
// writing (or, through a handle open for reading and writing, open at all).
WriterHold holdWritersNow(DosHandle handle, const char* name);

// Waits, looking up to `waits` times, until no other process has the file open for
// writing (through a handle open for reading only) or open at all (through one
// open for reading and writing), and holds such opens off from then on
// (dos->holdWriters). unavailable where no hold can be had (the purge then does
// without); stillOpen when a writer kept the file open all the while.
WriterHold tryHoldingWritersOff(DosHandle handle, const char* name, int waits);

// The same for an open text file, with the whole bound: true once held, false
// where no hold can be had. A writer that keeps the file open for longer stops the
// run with 5, at the caller's line, telling whenStillOpen.
STOP_SITE_TAKER bool holdWritersOff(TextFile& f, const char* whenStillOpen,
                                    const StopSite& site = StopSite::current());

// Lets the held-off writers go on.
void releaseWriters(TextFile& f);

// Takes the purge lock of the current directory, waiting while another purge (or
// any program that may read the directory) holds it; past the bound the run stops
// with 5, having changed nothing.
void lockTheDirectory(DosHandle& lock);

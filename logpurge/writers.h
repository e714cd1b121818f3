// Holding the host's writers of a log off, for as long as the host is given to
// close a log it has open for writing.
#pragma once

#include "runtime/stopsite.h"
#include "text/textfile.h"

// How long a writer that keeps the log open is waited for: 30 s, looking every 10 ms.
inline constexpr int writerWaits = 3000;
inline constexpr uint16_t writerPause = 10;

enum class WriterHold { held, unavailable, stillOpen };

// Waits, looking up to `waits` times, until no process has the open log f open for
// writing, and holds writers off from then on (dos->holdWriters). unavailable
// where no hold can be had (the purge then does without); stillOpen when a writer
// kept the log open all the while.
WriterHold tryHoldingWritersOff(TextFile& f, int waits);

// The same with the whole bound: true once held, false where no hold can be had.
// A writer that keeps the log open for longer than the bound stops the run with
// 5, at the caller's line, telling whenStillOpen: the promise could not be kept.
STOP_SITE_TAKER bool holdWritersOff(TextFile& f, const char* whenStillOpen,
                    const StopSite& site = StopSite::current());

// Lets the held-off writers go on.
void releaseWriters(TextFile& f);

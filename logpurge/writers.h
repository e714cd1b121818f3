// Holding the host's writers of a log off, for as long as the host is given to
// close a log it has open for writing.
#pragma once

#include "text/textfile.h"

// How long a writer that keeps the log open is waited for: 30 s, looking every 10 ms.
inline constexpr int writerWaits = 3000;
inline constexpr uint16_t writerPause = 10;

// Waits until no process has the open log f open for writing and holds writers
// off from then on (dos->holdWriters). True once held; false where no hold can be
// had (the purge then does without). A writer that keeps the log open for longer
// than the bound stops the run with 5, at the caller's line.
bool holdWritersOff(TextFile& f, const std::source_location& site = std::source_location::current());

// Lets the held-off writers go on.
void releaseWriters(TextFile& f);

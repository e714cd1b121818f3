// The files a stopped or killed run left beside the log, resolved before a purge
// begins, as the second table of state.h says: each proven the purge's own, then
// removed, restored as the log, or taken in.
#pragma once

// DOWNLOAD.TVO first, then DOWNLOAD.TVK. Afterwards neither is left, and the log
// exists unless there was none to begin with; false leaves a work file that has
// no record in common with a log that has records of its own, beside it.
bool resolveLeftovers();

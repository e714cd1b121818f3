// The bounded waits of the purge.
#include "writers.h"

#include "names.h"
#include "runtime/runtime.h"

// Tries for a hold or a lock again and again, with a pause between, until it is had or the waits
// run out. One attempt sorts the code into held, unavailable or still open, and only still open is
// worth another try; any other failure stops the run at once. The directory lock is waited for in
// the same way.
WriterHold holdWritersNow(DosHandle handle, const char* name) {
    uint16_t code = dos->holdWriters(handle);
    if (code == 0) return WriterHold::held;
    if (code == errInvalidFunction) return WriterHold::unavailable;
    if (code != errAccessDenied) stopOnFile(code, "hold the writers off", "the log", name);
    return WriterHold::stillOpen;
}

WriterHold tryHoldingWritersOff(DosHandle handle, const char* name, int waits) {
    for (int wait = 0; wait < waits; ++wait) {
        WriterHold hold = holdWritersNow(handle, name);
        if (hold != WriterHold::stillOpen) return hold;
        // A host writing one record closes the log within milliseconds.
        dos->pause(waitPause);
    }
    // Also the answer when waits is 0, without a single attempt.
    return WriterHold::stillOpen;
}

bool holdWritersOff(TextFile& f, const char* whenStillOpen, const StopSite& site) {
    WriterHold hold = tryHoldingWritersOff(f.handle, f.name, boundedWaits);
    if (hold == WriterHold::stillOpen) {
        noteStopText(whenStillOpen);
        runTimeStop(errAccessDenied, STOP_SITE(site));
    }
    // A log still open has ended the run above, so false means only that no hold can be had.
    return hold == WriterHold::held;
}

void releaseWriters(TextFile& f) {
    stopOnFile(dos->releaseWriters(f.handle), "let the writers go on of", "the log", f.name);
}

void lockTheDirectory(DosHandle& lock) {
    // "." is a plain name that no other entry can answer to: the lock of the current
    // directory, the log's.
    for (int wait = 0; wait < boundedWaits; ++wait) {
        uint16_t code = dos->lockDirectory(".", false, &lock);
        if (code == 0) return;
        // Access denied means that another holds the lock, and is waited out.
        if (code != errAccessDenied) stopOnFile(code, "lock", "the log's directory", ".");
        dos->pause(waitPause);
    }
    stopTelling(errAccessDenied,
                "the purge lock of the log's directory (%s) has been held for more than 30 s, by another purge or "
                "by another program that may read the directory; nothing is changed: purge again when it has let go");
}

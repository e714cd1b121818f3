// The bounded wait for the log's writers.
#include "writers.h"

#include "names.h"
#include "runtime/runtime.h"

WriterHold tryHoldingWritersOff(TextFile& f, int waits) {
    for (int wait = 0; wait < waits; ++wait) {
        uint16_t code = dos->holdWriters(f.handle);
        if (code == 0) return WriterHold::held;
        if (code == errInvalidFunction) return WriterHold::unavailable;
        if (code != errAccessDenied) stopOnFile(code, "hold the writers off", "the log", f.name);
        // A host writing one record closes the log within milliseconds.
        dos->pause(writerPause);
    }
    return WriterHold::stillOpen;
}

bool holdWritersOff(TextFile& f, const char* whenStillOpen, const StopSite& site) {
    WriterHold hold = tryHoldingWritersOff(f, writerWaits);
    if (hold == WriterHold::stillOpen) {
        noteStopText(whenStillOpen);
        runTimeStop(errAccessDenied, STOP_SITE(site));
    }
    return hold == WriterHold::held;
}

void releaseWriters(TextFile& f) {
    stopOnFile(dos->releaseWriters(f.handle), "let the writers go on of", "the log", f.name);
}

// The bounded wait for the log's writers.
#include "writers.h"

#include "runtime/runtime.h"

WriterHold tryHoldingWritersOff(TextFile& f, int waits) {
    for (int wait = 0; wait < waits; ++wait) {
        uint16_t code = dos->holdWriters(f.handle);
        if (code == 0) return WriterHold::held;
        if (code == errInvalidFunction) return WriterHold::unavailable;
        if (code != errAccessDenied) {
            noteFileFailure("hold the writers off", "the log", f.name, 0, code);
            ioStatus = code;
            checkIoStatus();
        }
        // A host writing one record closes the log within milliseconds.
        dos->pause(writerPause);
    }
    return WriterHold::stillOpen;
}

bool holdWritersOff(TextFile& f, const char* whenStillOpen, const std::source_location& site) {
    WriterHold hold = tryHoldingWritersOff(f, writerWaits);
    if (hold == WriterHold::stillOpen) {
        noteStopText(whenStillOpen);
        runTimeStop(errAccessDenied, site);
    }
    return hold == WriterHold::held;
}

void releaseWriters(TextFile& f) {
    if (uint16_t code = dos->releaseWriters(f.handle)) {
        noteFileFailure("let the writers go on of", "the log", f.name, 0, code);
        ioStatus = code;
        checkIoStatus();
    }
}

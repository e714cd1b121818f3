// The bounded wait for the log's writers.
#include "writers.h"

#include "runtime/runtime.h"

bool holdWritersOff(TextFile& f, const std::source_location& site) {
    for (int wait = 0; wait < writerWaits; ++wait) {
        uint16_t code = dos->holdWriters(f.handle);
        if (code == 0) return true;
        if (code == errInvalidFunction) return false;
        if (code != errAccessDenied) runTimeStop(code, site);
        // A host writing one record closes the log within milliseconds.
        dos->pause(writerPause);
    }
    // Past the bound the host keeps the log open: the promise cannot be kept.
    runTimeStop(errAccessDenied, site);
}

void releaseWriters(TextFile& f) {
    if (uint16_t code = dos->releaseWriters(f.handle)) {
        ioStatus = code;
        checkIoStatus();
    }
}

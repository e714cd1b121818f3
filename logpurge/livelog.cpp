// The one writer into the live log.
#include "livelog.h"

#include <cstring>

#include "names.h"
#include "runtime/runtime.h"
#include "text/linerules.h"
#include "writers.h"

namespace {

// Goes to the end of the log and tells whether its last line is finished: the
// log is empty, or its last byte is a line end.
bool atEndAfterALineEnd(const LiveLog& live, const char* name) {
    int64_t end = 0;
    stopOnFile(dos->movePointer(live.handle, 0, seekFromEnd, &end), "seek the end of", "the transfer log", name);
    if (end == 0) return true;
    int64_t last = 0;
    stopOnFile(dos->movePointer(live.handle, -1, seekFromEnd, &last), "seek the end of", "the transfer log", name);
    uint8_t byte = 0;
    uint16_t got = 0;
    stopOnFile(dos->readFile(live.handle, &byte, 1, &got), "read the end of", "the transfer log", name);
    if (got != 1) {
        // The log got shorter meanwhile: only an unheld log can; the end is found again.
        stopOnFile(dos->movePointer(live.handle, 0, seekFromEnd, &end), "seek the end of", "the transfer log", name);
        return end == 0;
    }
    return isLineEnd(byte);
}

// Held, the record goes where the end was found, with the records before it;
// unheld, at the end as the log stands at that very moment, in one step, so that a
// record the host wrote since is never written over.
void writeBytes(const LiveLog& live, const char* name, const char* bytes, uint16_t count) {
    uint16_t written = 0;
    uint16_t code = live.held ? dos->writeFile(live.handle, bytes, count, &written)
                              : dos->appendToFile(live.handle, bytes, count, &written);
    stopOnFile(code, "add a record to", "the transfer log", name);
    if (written < count) stopOnFile(errDiskWrite, "add a record to", "the transfer log", name);
}

}  // namespace

void openLiveLog(LiveLog& live, const char* name, const char* whenStillOpen) {
    live = LiveLog{noHandle, false, false, false};
    DosHandle handle = noHandle;
    stopOnFile(dos->openFile(name, 0x02 | openNoLink, &handle), "open", "the transfer log", name);
    WriterHold hold = tryHoldingWritersOff(handle, name, boundedWaits);
    if (hold == WriterHold::stillOpen) {
        dos->closeFile(handle);
        noteStopText(whenStillOpen);
        runTimeStop(errAccessDenied);
    }
    live.handle = handle;
    live.held = hold == WriterHold::held;
}

void adoptHeldLog(LiveLog& live, DosHandle handle) { live = LiveLog{handle, true, false, false}; }

void addRecord(LiveLog& live, const char* name, std::string_view record) {
    // Held, the end stays where it was found; unheld, the host may have written
    // meanwhile, so whether its last line is finished is looked at for every record.
    char bytes[lineEndBytes.size() + 255 + lineEndBytes.size()];
    std::size_t count = 0;
    auto put = [&](std::string_view part) {
        std::memcpy(bytes + count, part.data(), part.size());
        count += part.size();
    };
    if (!live.placed) {
        if (!atEndAfterALineEnd(live, name)) put(lineEndBytes);
        live.placed = live.held;
    }
    put(record);
    put(lineEndBytes);
    writeBytes(live, name, bytes, static_cast<uint16_t>(count));
    live.added = true;
}

bool holdWaitedOn(const LiveLog& live, const char* name) {
    bool waited = false;
    stopOnFile(dos->holdWaitedOn(live.handle, &waited), "look at the hold of", "the transfer log", name);
    return waited;
}

void letTheLogGo(LiveLog& live, const char* name) {
    if (live.added) stopOnFile(dos->commitFile(live.handle), "write the added records to", "the transfer log", name);
    if (live.held) stopOnFile(dos->releaseWriters(live.handle), "let the writers go on of", "the transfer log", name);
    live = LiveLog{live.handle, false, false, false};
}

WriterHold holdTheLogAgain(LiveLog& live, const char* name) {
    WriterHold hold = holdWritersNow(live.handle, name);
    // Others may have written meanwhile: the end is found again.
    if (hold == WriterHold::held) live = LiveLog{live.handle, true, false, live.added};
    return hold;
}

void closeLiveLog(LiveLog& live, const char* name) {
    if (live.handle == noHandle) return;
    letTheLogGo(live, name);
    stopOnFile(dos->closeFile(live.handle), "close", "the transfer log", name);
    live = LiveLog{noHandle, false, false, false};
}

// Holding the new log while the late records go into it.
#include "newlog.h"

#include <cstring>

#include "latelines.h"
#include "names.h"
#include "runtime/runtime.h"

namespace {

// Appends late records to the new log through a handle on which other writers are held off. The
// handle and the flag carry the state between calls: the handle is set only if the hold was had,
// and the flag once the file's end has been sought. So the hold comes first, then the appends,
// which don't check the handle, then the letting go.
DosHandle newLog = noHandle;
bool newLogAtEnd = false;

}  // namespace

void holdTheNewLog() {
    newLog = noHandle;
    newLogAtEnd = false;
    DosHandle handle = noHandle;
    stopOnFile(dos->openFile(workName, 0x02 | openNoLink, &handle), "open", "the work file", workName);
    if (dos->holdWriters(handle) == 0) {
        newLog = handle;
        return;
    }
    stopOnFile(dos->closeFile(handle), "close", "the work file", workName);
}

bool newLogHeld() { return newLog != noHandle; }

void keepInHeldLog(std::string_view line) {
    if (!newLogAtEnd) {
        int64_t end = 0;
        stopOnFile(dos->movePointer(newLog, 0, seekFromEnd, &end), "seek the end of", "the transfer log", logName);
        newLogAtEnd = true;
    }
    // Room for 255 characters with CR and LF, so a line may be no longer; "abc" goes out as 5
    // bytes.
    char bytes[257];
    std::memcpy(bytes, line.data(), line.size());
    bytes[line.size()] = '\r';
    bytes[line.size() + 1] = '\n';
    uint16_t count = static_cast<uint16_t>(line.size() + 2), written = 0;
    stopOnFile(dos->writeFile(newLog, bytes, count, &written), "append a late record to", "the transfer log", logName);
    if (written < count) stopOnFile(errDiskWrite, "append a late record to", "the transfer log", logName);
}

void keepAsRecord(std::string_view line) { appendRecordTo(logName, line); }

void letTheNewLogGo() {
    if (newLog == noHandle) return;
    // Committed before the writers are released, so nothing of theirs can precede these records.
    if (newLogAtEnd) stopOnFile(dos->commitFile(newLog), "write the late records to", "the transfer log", logName);
    stopOnFile(dos->releaseWriters(newLog), "let the writers go on of", "the transfer log", logName);
    stopOnFile(dos->closeFile(newLog), "close", "the transfer log", logName);
    newLog = noHandle;
}

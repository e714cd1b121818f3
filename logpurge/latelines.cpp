// Taking in the records written into the replaced log.
#include "latelines.h"

#include <cstring>

#include "leftover.h"
#include "names.h"
#include "runtime/runtime.h"
#include "writers.h"

void appendRecordTo(const char* name, std::string_view line) {
    char bytes[257];
    std::memcpy(bytes, line.data(), line.size());
    bytes[line.size()] = '\r';
    bytes[line.size() + 1] = '\n';
    stopOnFile(dos->appendRecord(name, bytes, static_cast<uint16_t>(line.size() + 2)), "append a late record to",
               "the transfer log", name);
}

void takeInOldLog(TextFile& oldLog, TextFile& log, const char* logPath) {
    openRead(oldLog);
    checkIoStatus();
    // Writers still at work in the old log finish first; where no hold can be had
    // the old log is taken as it stands.
    bool held = holdWritersOff(oldLog,
                               "a program has kept the old log DOWNLOAD.TVO open for writing for more than 30 s; "
                               "it is left for the next purge to take in");
    openRead(log);
    checkIoStatus();
    Text255 old, current;
    bool haveOld = readNextUploadRecord(oldLog, old);
    bool logLeft = true;
    while (haveOld && logLeft) {
        bool found = false;
        while (!found && (logLeft = readNextUploadRecord(log, current))) found = current.view() == old.view();
        if (!found) break;
        haveOld = readNextUploadRecord(oldLog, old);
    }
    closeText(log);
    checkIoStatus();
    for (; haveOld; haveOld = readNextUploadRecord(oldLog, old)) appendRecordTo(logPath, old.view());
    if (held) releaseWriters(oldLog);
    closeText(oldLog);
    checkIoStatus();
}

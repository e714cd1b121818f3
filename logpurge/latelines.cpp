// Taking in the records of a file left beside the log.
#include "latelines.h"

#include <cstring>

#include "keep.h"
#include "livelog.h"
#include "names.h"
#include "runtime/runtime.h"
#include "state.h"

namespace {

void readCutLine(TextFile& f, Text255& line) {
    line.length = readField(f, line.chars, line.capacity);
    readLineEnd(f);
    checkIoStatus();
}

// The next record of the file taken in. In a work file, a line without its end
// (the last one of a copy cut off) is none, and a line holding a NUL byte ends
// the file's records: a file system that kept the file's length but not its data
// gives NUL bytes.
bool readRecordToTakeIn(TextFile& from, bool fromWorkFile, Text255& record) {
    if (!fromWorkFile) return readNextUploadRecord(from, record);
    for (;;) {
        bool end = atEnd(from);
        checkIoStatus();
        if (end) return false;
        record.length = readField(from, record.chars, record.capacity);
        // Nothing after the line's characters: its line end never reached the file.
        bool unfinished = atEnd(from);
        readLineEnd(from);
        checkIoStatus();
        if (unfinished || std::memchr(record.chars, 0, record.length) != nullptr) return false;
        if (isUploadRecord(record.view())) return true;
    }
}

// A record of the file is in the log as the same line; a work file's as a first
// part of it.
bool sameRecord(std::string_view inLog, std::string_view taken, bool fromWorkFile) {
    return fromWorkFile ? inLog.starts_with(taken) : inLog == taken;
}

constexpr const char* whenStillOpenWhileTakingIn =
    "a program has kept the transfer log open for more than 30 s while the purge had records to add to it; "
    "nothing is added, and the file that holds them is left for the next purge";

}  // namespace

bool readNextUploadRecord(TextFile& log, Text255& record) {
    for (;;) {
        bool end = atEnd(log);
        checkIoStatus();
        if (end) return false;
        readCutLine(log, record);
        if (isUploadRecord(record.view())) return true;
    }
}

TakeIn takeInRecords(TextFile& from, bool fromWorkFile, TextFile& log) {
    openRead(log);
    checkIoStatus();
    Text255 taken, current;
    bool haveTaken = readRecordToTakeIn(from, fromWorkFile, taken);
    bool first = true, logHasRecords = false, logLeft = true;
    while (haveTaken && logLeft) {
        bool found = false;
        while (!found && (logLeft = readNextUploadRecord(log, current))) {
            logHasRecords = true;
            found = sameRecord(current.view(), taken.view(), fromWorkFile);
        }
        if (!found) break;
        first = false;
        haveTaken = readRecordToTakeIn(from, fromWorkFile, taken);
    }
    closeText(log);
    checkIoStatus();
    if (!haveTaken) return TakeIn::nothingLacking;
    if (fromWorkFile && first && logHasRecords) return TakeIn::nothingInCommon;
    openLiveLog(purge.live, purge.logName, whenStillOpenWhileTakingIn);
    for (; haveTaken; haveTaken = readRecordToTakeIn(from, fromWorkFile, taken)) {
        addRecord(purge.live, purge.logName, taken.view());
    }
    closeLiveLog(purge.live, purge.logName);
    return TakeIn::lacking;
}

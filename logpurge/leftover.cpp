// Resolving what a stopped run left.
#include "leftover.h"

#include "latelines.h"
#include "names.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/directory.h"
#include "writers.h"

namespace {

// Opens a leftover by its name; false when there is none.
bool openLeftover(TextFile& f) {
    openRead(f);
    if (ioStatus == errFileNotFound) {
        ioStatus = 0;
        return false;
    }
    checkIoStatus();
    return true;
}

bool logExists() { return infoOf(purge.logName, "the transfer log").exists; }

void closeLeftover(TextFile& f) {
    closeText(f);
    checkIoStatus();
}

// A leftover without a log is the only copy of it: it becomes the log, and that
// is on the disk before anything is created in its place.
void restoreAsTheLog(TextFile& f) {
    renameFile(f, purge.logName);
    checkIoStatus();
    commitDirectoryOf(purge.logName);
    checkIoStatus();
}

void removeLeftover(TextFile& f) {
    eraseFile(f);
    checkIoStatus();
    commitDirectoryOf(purge.logName);
    checkIoStatus();
}

// The log holds the records of a file about to be erased: also those a stopped run
// added and left unsynced, which the comparison found there. They go to the disk
// first.
void commitTheLog() {
    DosHandle handle = noHandle;
    stopOnFile(dos->openFile(purge.logName, 0x02 | openNoLink, &handle), "open", "the transfer log", purge.logName);
    stopOnFile(dos->commitFile(handle), "commit", "the transfer log", purge.logName);
    stopOnFile(dos->closeFile(handle), "close", "the transfer log", purge.logName);
}

// The old log's second name, left by a run that ended before its replacement (a
// name of the log itself) or between the replacement and the end of its take-in.
void resolveOldLog() {
    TextFile& old = purge.oldLog;
    bindOldLog(old);
    if (!openLeftover(old)) return;
    bool isTheLog = proveOwnFile(old);
    if (isTheLog || !logExists()) {
        closeLeftover(old);
        if (isTheLog) removeLeftover(old);
        else restoreAsTheLog(old);
        return;
    }
    refuseSharedLog();
    // A writer still at work in the old log finishes first; where no hold can be
    // had, the old log is taken as it stands.
    bool held = holdWritersOff(old,
                               "a program has kept the old log DOWNLOAD.TVO open for writing for more than 30 s; "
                               "it is left for the next purge to take in");
    bindLog(purge.log);
    takeInRecords(old, false, purge.log);
    if (held) releaseWriters(old);
    closeLeftover(old);
    commitTheLog();
    removeLeftover(old);
}

// A work file without a log is the only copy of a purged log (an older tool's run
// cut off between erasing the log and renaming the work file). Beside the log it
// is a partial copy, or after a power cut a copy of records that the log lost:
// those are taken in. One with no record in common with a log of its own records
// is the older log of such a cut-off run, with a new one begun since: both stay.
bool resolveWorkFile() {
    TextFile& work = purge.work;
    bindWork(work);
    if (!openLeftover(work)) return true;
    bool isTheLog = proveOwnFile(work);
    if (isTheLog || !logExists()) {
        closeLeftover(work);
        if (isTheLog) removeLeftover(work);
        else restoreAsTheLog(work);
        return true;
    }
    refuseSharedLog();
    bindLog(purge.log);
    if (takeInRecords(work, true, purge.log) == TakeIn::nothingInCommon) return false;
    closeLeftover(work);
    commitTheLog();
    removeLeftover(work);
    return true;
}

}  // namespace

bool resolveLeftovers() {
    resolveOldLog();
    return resolveWorkFile();
}

// The transfer log purge: the log is shrunk to its upload records through the work
// file, which takes the log's place in one step once it holds every kept line, so
// the log is at every moment either whole or purged.
#include "logpurge.h"

#include "logcopy.h"
#include "replace.h"
#include "runtime.h"

namespace {

constexpr const char* logName = "DOWNLOAD.TXT";
constexpr const char* workName = "DOWNLOAD.TVK";

TextFile logFile;
TextFile workFile;
LogCopy copy;
DosHandle purgeLock;

// Opens the log; true when there is no log to open, which is left for the caller to
// resolve. Any other failure stops the run.
bool openLogUnlessMissing() {
    openRead(logFile);
    if (ioStatus == errFileNotFound) {
        ioStatus = 0;
        return true;
    }
    checkIoStatus();
    return false;
}

// A work file without a log is the only copy of a purged log whose run ended
// between erasing the log and renaming the work file: it becomes the log again
// (never replacing a log that has reappeared meanwhile). With neither file the run
// stops with "file not found".
void openLog() {
    if (!openLogUnlessMissing()) return;
    renameFile(workFile, logName);
    checkIoStatus();
    assignText(workFile, workName);
    openRead(logFile);
    checkIoStatus();
}

}  // namespace

void runLogpurge(int argc, char** argv) {
    startProgram(argc, argv);
    // Nothing of the log has been read yet, also when a test runs the purge again
    // in the same process.
    copy = LogCopy{};
    // A second purge in this directory waits here until the first has ended, then
    // purges what the first left: an already purged log and what was appended since.
    lockDirectoryOf(logName, purgeLock);
    checkIoStatus();
    assignText(logFile, logName);
    assignText(workFile, workName);
    openLog();

    // From here the log is open and intact, so a work file is only a partial copy.
    workFile.durable = true;
    discardOnStop(workName);
    openWrite(workFile);
    checkIoStatus();

    // Copy to the end, put the copy on the disk, then look again: the host may have
    // appended meanwhile. Only a look that finds nothing new lets the replacement
    // follow, at once. A line the host has left unfinished is waited for one round,
    // then taken as the log's last line.
    for (;;) {
        copyToPresentEnd(copy, logFile, workFile);
        closeText(workFile);
        checkIoStatus();
        if (copy.dataEnded) break;
        bool nothingNew = atEnd(logFile);
        checkIoStatus();
        if (nothingNew && !hasOpenLine(copy)) break;
        openAppend(workFile);
        checkIoStatus();
        if (nothingNew) finishOpenLine(copy, workFile);
    }
    closeText(logFile);
    checkIoStatus();
    replaceFileWith(workFile, logName);
    checkIoStatus();
    keepOnStop(workName);
    normalEnd(0);
}

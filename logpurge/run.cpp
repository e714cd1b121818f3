// The transfer log purge: the log is shrunk to its upload records through the work
// file, which takes the log's place in one step once it holds every kept line, so
// the log is at every moment either whole or purged.
#include "logpurge.h"

#include "leftover.h"
#include "logcopy.h"
#include "replace.h"
#include "runtime.h"

namespace {

constexpr const char* logName = "DOWNLOAD.TXT";
constexpr const char* workName = "DOWNLOAD.TVK";
// A work file holding records the log lacks: the file exists and may not be rewritten.
constexpr uint16_t errFileExists = 80;
// How long an unfinished last line is waited for: up to a second, looking every 10 ms.
constexpr int openLineWaits = 100;
constexpr uint16_t openLinePause = 10;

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
// (never replacing a log that has reappeared meanwhile), once it has been opened
// as a file. With neither file the run stops with "file not found".
// A work file beside the log is a partial copy of it and is rewritten, unless it
// holds records the log lacks: then a new log was begun after such an erase, and
// the run stops, leaving both files for the sysop to join.
void openLog() {
    if (!openLogUnlessMissing()) {
        if (workFileHoldsMore(workFile, logFile)) runTimeStop(errFileExists);
        openRead(logFile);
        checkIoStatus();
        return;
    }
    openRead(workFile);
    checkIoStatus();
    closeText(workFile);
    checkIoStatus();
    renameFile(workFile, logName);
    checkIoStatus();
    assignText(workFile, workName);
    openRead(logFile);
    checkIoStatus();
}

// Waits a little while for the log to grow past a line the host has begun and not
// yet ended; false when it does not.
bool logGrowsSoon() {
    for (int wait = 0; wait < openLineWaits; ++wait) {
        dos->pause(openLinePause);
        bool nothingNew = atEnd(logFile);
        checkIoStatus();
        if (!nothingNew) return true;
    }
    return false;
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
    // follow, at once. A line the host has left unfinished is waited for a moment,
    // then taken as the log's last line.
    for (;;) {
        copyToPresentEnd(copy, logFile, workFile);
        closeText(workFile);
        checkIoStatus();
        if (copy.dataEnded) break;
        bool nothingNew = atEnd(logFile);
        checkIoStatus();
        if (nothingNew && hasOpenLine(copy)) nothingNew = !logGrowsSoon();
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

// The transfer log purge: the log is shrunk to its upload records through the work
// file, which takes the log's place in one step once it holds every kept line, so
// the log is at every moment either whole or purged.
#include "logpurge.h"

#include "leftover.h"
#include "logcopy.h"
#include "text/replace.h"
#include "runtime/runtime.h"

namespace {

constexpr const char* logName = "DOWNLOAD.TXT";
constexpr const char* workName = "DOWNLOAD.TVK";
// A work file holding records the log lacks: the file exists and may not be rewritten.
constexpr uint16_t errFileExists = 80;
// How long an unfinished last line is waited for: up to a second, looking every 10 ms.
constexpr int openLineWaits = 100;
constexpr uint16_t openLinePause = 10;
// How long a write begun before a replacement is given to land in the replaced log.
constexpr uint16_t lateWritePause = 10;

TextFile logFile;
TextFile workFile;
// The log that a replacement has just put in place, read in a further round when
// the replaced log has been written to after all (the two take turns as the log).
TextFile placedLog;
LogCopy copy;
DosHandle purgeLock;

constexpr ProgramInfo logpurge = {
    "logpurge",
    "Usage: logpurge\n"
    "Shrinks the transfer log DOWNLOAD.TXT in the current directory to its upload\n"
    "records (lines whose second character is U and whose first is not). The\n"
    "host may go on appending meanwhile; one purge runs at a time in a directory.\n"
    "\n"
    "Reads   DOWNLOAD.TXT; a DOWNLOAD.TVK left by a stopped purge is taken in.\n"
    "Writes  the work file DOWNLOAD.TVK, which then takes the log's place whole.\n"
    "\n"
    "Exit status: 0 done; 2 no DOWNLOAD.TXT; 3 path not found; 4 too many open\n"
    "files; 5 access denied (a read-only log, say); 80 DOWNLOAD.TVK holds records\n"
    "the log lacks; 101 disk full; 150 read-only file system; 162 input/output\n"
    "error; 255 interrupted. A stop writes one message for the host on standard\n"
    "output and says what went wrong on standard error. See man logpurge.\n",
};

// The two names of the purge, bound to the standard driver.
void bindLog(TextFile& f) {
    assignText(f, logName);
    describeFile(f, "the transfer log");
}
void bindWork() {
    assignText(workFile, workName);
    describeFile(workFile, "the work file");
}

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
        if (workFileHoldsMore(workFile, logFile)) {
            noteStopText("the work file DOWNLOAD.TVK holds upload records that DOWNLOAD.TXT lacks; both are "
                         "left as they are: join them as logpurge(1) says, then purge again");
            runTimeStop(errFileExists);
        }
        openRead(logFile);
        checkIoStatus();
        return;
    }
    // Neither file: the log is what the sysop is told of.
    describeFile(workFile, "the transfer log DOWNLOAD.TXT, nor a work file");
    openRead(workFile);
    checkIoStatus();
    describeFile(workFile, "the work file");
    closeText(workFile);
    checkIoStatus();
    renameFile(workFile, logName);
    checkIoStatus();
    bindWork();
    openRead(logFile);
    checkIoStatus();
}

// Waits a little while for the log to grow past a line the host has begun and not
// yet ended; false when it does not.
bool logGrowsSoon(TextFile& log) {
    for (int wait = 0; wait < openLineWaits; ++wait) {
        dos->pause(openLinePause);
        bool nothingNew = atEnd(log);
        checkIoStatus();
        if (!nothingNew) return true;
    }
    return false;
}

// The bytes written to the open work file so far: those handed to the system and
// those still waiting in its buffer.
int64_t workLength() {
    int64_t position = 0;
    if (uint16_t code = dos->movePointer(workFile.handle, 0, seekFromCurrent, &position)) {
        ioStatus = code;
        noteFileFailure("measure", "the work file", workFile.name, 0, code);
        checkIoStatus();
    }
    return position + workFile.bufferPos;
}

// Copies the log to the work file to its end, puts the copy on the disk, then looks
// again: the host may have appended meanwhile. Only a look that finds nothing new
// ends the copy; the replacement is to follow at once. A line the host has left
// unfinished is waited for a moment, then taken as the log's last line. Leaves the
// work file closed and returns its length.
int64_t copyUntilNothingNew(TextFile& log) {
    for (;;) {
        copyToPresentEnd(copy, log, workFile);
        int64_t length = workLength();
        closeText(workFile);
        checkIoStatus();
        if (copy.dataEnded) return length;
        bool nothingNew = atEnd(log);
        checkIoStatus();
        if (nothingNew && hasOpenLine(copy)) nothingNew = !logGrowsSoon(log);
        if (nothingNew && !hasOpenLine(copy)) return length;
        openAppend(workFile);
        checkIoStatus();
        if (nothingNew) finishOpenLine(copy, workFile);
    }
}

// Copies the first `length` bytes of the log just put in place, the kept lines of
// the round before, each exactly as it was written: at most 255 characters, CR LF.
void copyPlacedLines(TextFile& placed, int64_t length) {
    char line[255];
    for (int64_t copied = 0; copied < length;) {
        bool end = atEnd(placed);
        checkIoStatus();
        if (end) return;
        uint8_t got = readField(placed, line, sizeof line);
        readLineEnd(placed);
        checkIoStatus();
        writeLine(workFile, std::string_view(line, got));
        copied += got + 2;
    }
}

}  // namespace

void runLogpurge(int argc, char** argv) {
    startProgram(logpurge, argc, argv);
    // Nothing of the log has been read yet, also when a test runs the purge again
    // in the same process.
    copy = LogCopy{};
    // A second purge in this directory waits here until the first has ended, then
    // purges what the first left: an already purged log and what was appended since.
    lockDirectoryOf(logName, purgeLock);
    checkIoStatus();
    bindLog(logFile);
    bindWork();
    openLog();

    // From here the log is open and intact, so a work file is only a partial copy.
    workFile.durable = true;
    discardOnStop(workName);
    openWrite(workFile);
    checkIoStatus();

    // A host that opened the log just before the replacement writes its line just
    // after it, into the replaced log, which no longer has the name (its write may
    // also have been held up by the disk's journal). So the replaced log is looked
    // at once more, after a moment that lets such a write land, and what it got is
    // copied in one more round: a new work file takes the lines just put in place,
    // then the replaced log's new lines, then what the host has appended to the new
    // log since, and replaces the new log in turn. The log is purged at every step.
    TextFile* log = &logFile;
    for (;;) {
        int64_t placed = copyUntilNothingNew(*log);
        replaceFileWith(workFile, logName);
        checkIoStatus();
        if (copy.dataEnded) break;
        dos->pause(lateWritePause);
        bool nothingLate = atEnd(*log);
        checkIoStatus();
        if (nothingLate && !hasOpenLine(copy)) break;
        TextFile* next = log == &logFile ? &placedLog : &logFile;
        bindLog(*next);
        openRead(*next);
        checkIoStatus();
        bindWork();
        workFile.durable = true;
        openWrite(workFile);
        checkIoStatus();
        // From here the work file will hold late lines that no file with a name
        // holds: a stop leaves it, for the next run to find beside the log.
        keepOnStop(workName);
        copyPlacedLines(*next, placed);
        copyToPresentEnd(copy, *log, workFile);
        // A line the replaced log ends inside is waited for as in the copy; after
        // that nothing more is read from it, and the line is its last.
        while (hasOpenLine(copy) && logGrowsSoon(*log)) copyToPresentEnd(copy, *log, workFile);
        if (hasOpenLine(copy)) finishOpenLine(copy, workFile);
        closeText(*log);
        checkIoStatus();
        log = next;
        copy = LogCopy{};
    }
    closeText(*log);
    checkIoStatus();
    keepOnStop(workName);
    normalEnd(0);
}

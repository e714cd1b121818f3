// The transfer log purge: the log is shrunk to its upload records through the work
// file, which takes the log's place in one step once it holds every kept line, so
// the log is at every moment either whole or purged.
//
// Every record whose write the host completed ends up in the log exactly once.
// The last catch-up of the copy and the replacement happen while the host's
// writers are held off (dos->holdWriters): the hold is had only once no process
// has the log open for writing, so nothing can be half written then, and a host
// that opens the log meanwhile waits, and then writes into the old log. The old
// log keeps a second name, DOWNLOAD.TVO, until the records it got so are appended
// to the new log; a run that finds that name takes them in first. Where no hold
// can be had the replacement happens unheld, and what the old log gets within a
// moment of it is taken in the same way.
#include "logpurge.h"

#include "dryrun.h"
#include "latelines.h"
#include "leftover.h"
#include "logcopy.h"
#include "names.h"
#include "newlog.h"
#include "text/replace.h"
#include "runtime/runtime.h"
#include "writers.h"

namespace {

// How long the new log is held while a writer has the old one open: a second.
constexpr int newLogWaits = 100;
// A work file holding records the log lacks: the file exists and may not be rewritten.
constexpr uint16_t errFileExists = 80;
// How long an unfinished last line is waited for: up to a second, looking every 10 ms.
constexpr int openLineWaits = 100;
constexpr uint16_t openLinePause = 10;
// How long a write begun before an unheld replacement, or a writer between finding
// the log's name and opening it, is given to reach the replaced log.
constexpr uint16_t lateWritePause = 10;

constexpr const char* options[] = {"--dry-run", "-n", nullptr};

constexpr ProgramInfo logpurge = {
    "logpurge",
    "Usage: logpurge [--dry-run | -n]\n"
    "Shrinks the transfer log DOWNLOAD.TXT in the current directory (or the file it\n"
    "is a symbolic link to) to its upload records (lines whose second character is\n"
    "U and whose first is not). The host may go on appending meanwhile: every record\n"
    "it finished writing is kept once. One purge runs at a time in a directory.\n"
    "\n"
    "Reads   DOWNLOAD.TXT; a DOWNLOAD.TVK or DOWNLOAD.TVO left by a stopped purge is\n"
    "        taken in.\n"
    "Writes  the work file DOWNLOAD.TVK, which then takes the log's place whole;\n"
    "        DOWNLOAD.TVO, a second name of the old log while records written into\n"
    "        it late are taken in.\n"
    "--dry-run, -n  reads the log as a purge would, changes and creates nothing,\n"
    "        and prints its lines and bytes before and after, and the upload\n"
    "        records a purge keeps.\n"
    "\n"
    "Exit status: 0 done; 1 an unknown option; 2 no DOWNLOAD.TXT; 3 path not found;\n"
    "4 too many open files; 5 access denied (a read-only or hard-linked log, a link\n"
    "at DOWNLOAD.TVK, a directory it may not write, a program that keeps the log\n"
    "open for writing over 30 s); 80 DOWNLOAD.TVK holds records the log lacks; 101\n"
    "disk full; 150 read-only file system; 162 input/output error; 255 interrupted;\n"
    "129, 131, 143 ended by SIGHUP, SIGQUIT, SIGTERM. A stop writes one message for\n"
    "the host on standard output and says what went wrong on standard error.\n"
    "See man logpurge.\n",
    options,
};

TextFile logFile;
TextFile workFile;
TextFile oldLog;
LogCopy copy;
DosHandle purgeLock;

// A second name of the old log left by a run that did not finish its take-in.
// One that names the log itself (the run ended before the replacement) only goes;
// one that names another file holds records the log may lack, which are taken in
// first. Without a log the old log becomes the log again.
void takeInLeftOldLog() {
    DosFileInfo old = infoOf(oldName, "the old log");
    if (!old.exists) return;
    DosFileInfo log = infoOf(logName, "the transfer log");
    if (!log.exists) {
        bindOldLog(oldLog);
        renameFile(oldLog, logName);
        checkIoStatus();
        return;
    }
    if (log.volume != old.volume || log.file != old.file) {
        bindOldLog(oldLog);
        bindLog(logFile);
        takeInOldLog(oldLog, logFile, logName);
    }
    stopOnFile(dos->deleteFile(oldName), "remove", "the old log", oldName);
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
// A work file beside the log is a partial copy of it and is removed, unless it
// holds records the log lacks: then a new log was begun after such an erase, and
// the run stops, leaving both files for the sysop to join.
void openLog() {
    bindLog(logFile);
    bindWork(workFile);
    if (!openLogUnlessMissing()) {
        if (workFileHoldsMore(workFile, logFile)) {
            noteStopText("the work file DOWNLOAD.TVK holds upload records that DOWNLOAD.TXT lacks; both are "
                         "left as they are: join them as logpurge(1) says, then purge again");
            runTimeStop(errFileExists);
        }
        eraseFile(workFile);
        if (ioStatus == errFileNotFound) ioStatus = 0;
        checkIoStatus();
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
    bindWork(workFile);
    openRead(logFile);
    checkIoStatus();
}

// The old log's second name, made just after the work file (which takes the
// log's owner and permissions only from a file of one name): from the replacement
// on it is the only way to the records writers put into the old log. Until then
// it names the log itself, and a stop removes it. False where the file system has
// no second names: the purge then does without.
bool nameTheOldLog() {
    holdInterrupt();
    uint16_t code = dos->linkFile(logName, oldName);
    if (code == 0) discardOnStop(oldName);
    releaseInterrupt();
    if (code == errInvalidFunction) return false;
    stopOnFile(code, "give a second name to", "the transfer log", oldName);
    return true;
}

void createWorkFile() {
    bindWork(workFile);
    workFile.durable = true;
    workFile.createdLike = logName;
    // Registered before it is created: an interrupt in between would leave it, and
    // so would an open that fails after creating it.
    holdInterrupt();
    discardOnStop(workName);
    openWrite(workFile);
    releaseInterrupt();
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

// Copies the log to the work file to its end, puts the copy on the disk, then looks
// again: the host may have appended meanwhile. Only a look that finds nothing new
// ends the copy. A line the host has left unfinished is waited for a moment, then
// taken as the log's last line. Leaves the work file closed.
void copyUntilNothingNew(TextFile& log) {
    for (;;) {
        copyToPresentEnd(copy, log, workFile);
        closeText(workFile);
        checkIoStatus();
        if (copy.dataEnded) return;
        bool nothingNew = atEnd(log);
        checkIoStatus();
        if (nothingNew && hasOpenLine(copy)) nothingNew = !logGrowsSoon(log);
        if (nothingNew && !hasOpenLine(copy)) return;
        openAppend(workFile);
        checkIoStatus();
        if (nothingNew) finishOpenLine(copy, workFile);
    }
}

// With the writers held off nothing can be half written: the copy takes the rest
// of the log, and its last line as it stands.
void copyTheRest() {
    openAppend(workFile);
    checkIoStatus();
    copyToPresentEnd(copy, logFile, workFile);
    if (hasOpenLine(copy)) finishOpenLine(copy, workFile);
    closeText(workFile);
    checkIoStatus();
}

// What a stop tells when a writer keeps the log open past the bound: before the
// replacement nothing has been changed; after it the old log, with whatever the
// writer puts in it, stays under its second name for the next run to take in.
constexpr const char* stillOpenBefore =
    "a program has kept the transfer log open for writing for more than 30 s; the log is left as it was: "
    "purge when the host is quiet";
constexpr const char* stillOpenAfter =
    "a program has kept the old log DOWNLOAD.TVO open for writing for more than 30 s after the replacement; "
    "the next purge takes in what it holds";

// Waits until no writer has the old log open. A writer that still has it open
// after a second may itself be waiting to open the new log: the new log is let go
// then, and the late records follow what others write there meanwhile.
bool waitForLateWriters() {
    if (newLogHeld()) {
        WriterHold hold = tryHoldingWritersOff(logFile, newLogWaits);
        if (hold != WriterHold::stillOpen) return hold == WriterHold::held;
        letTheNewLogGo();
    }
    return holdWritersOff(logFile, stillOpenAfter);
}

// The replacement and keeping the old log's second name are one step: from the
// replacement on, the second name is kept by any stop, for the next run to take in.
void replaceTheLog(bool secondName) {
    holdInterrupt();
    if (secondName) keepOnStop(oldName);
    replaceFileWith(workFile, logName);
    if (ioStatus == 0) {
        keepOnStop(workName);
    } else if (secondName) {
        // A replacement that failed before its work leaves the second name on the
        // log itself, which the stop removes; one that failed after it keeps it.
        uint16_t failure = ioStatus;
        ioStatus = 0;
        DosFileInfo log{}, old{};
        if (dos->fileInfo(logName, &log) == 0 && dos->fileInfo(oldName, &old) == 0 && log.volume == old.volume &&
            log.file == old.file) {
            discardOnStop(oldName);
        }
        ioStatus = failure;
    }
    releaseInterrupt();
    checkIoStatus();
}

}  // namespace

void runLogpurge(int argc, char** argv) {
    startProgram(logpurge, argc, argv);
    if (dryRunAsked()) dryRun();
    // Nothing of the log has been read yet, also when a test runs the purge again
    // in the same process.
    copy = LogCopy{};
    findTheLog();
    // A second purge in this directory waits here until the first has ended, then
    // purges what the first left: an already purged log and what was appended since.
    lockDirectoryOf(logName, purgeLock);
    checkIoStatus();
    refusePlantedEntries();
    takeInLeftOldLog();
    openLog();
    refuseSharedLog();
    createWorkFile();
    bool secondName = nameTheOldLog();

    copyUntilNothingNew(logFile);
    if (copy.dataEnded) {
        // Nothing a writer adds after a Ctrl-Z is data: no record can come late.
        replaceTheLog(secondName);
    } else if (holdWritersOff(logFile, stillOpenBefore)) {
        copyTheRest();
        holdTheNewLog();
        replaceTheLog(secondName);
        releaseWriters(logFile);
        // The writers that waited now write into the old log, and one that had found
        // the log's name just before the replacement opens it a moment later. Once
        // no writer has the old log open, what it got is appended, its last line as
        // it stands. While the new log is held, nobody else writes it meanwhile, so
        // the late records come before every later one, as the host wrote them.
        dos->pause(lateWritePause);
        bool held = waitForLateWriters();
        copy.keep = newLogHeld() ? keepInHeldLog : keepAsRecord;
        copyToPresentEnd(copy, logFile, workFile);
        if (hasOpenLine(copy)) finishOpenLine(copy, workFile);
        if (held) releaseWriters(logFile);
        letTheNewLogGo();
    } else {
        // No hold: a write begun before the replacement is given a moment to land in
        // the old log, and a line it ends inside is waited for as in the copy.
        replaceTheLog(secondName);
        dos->pause(lateWritePause);
        copy.keep = keepAsRecord;
        copyToPresentEnd(copy, logFile, workFile);
        while (hasOpenLine(copy) && logGrowsSoon(logFile)) copyToPresentEnd(copy, logFile, workFile);
        if (hasOpenLine(copy)) finishOpenLine(copy, workFile);
    }
    closeText(logFile);
    checkIoStatus();
    if (secondName) stopOnFile(dos->deleteFile(oldName), "remove", "the old log", oldName);
    normalEnd(0);
}

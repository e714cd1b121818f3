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

#include <cstdio>
#include <cstring>

#include "latelines.h"
#include "leftover.h"
#include "logcopy.h"
#include "text/replace.h"
#include "runtime/runtime.h"
#include "writers.h"

namespace {

constexpr const char* givenLogName = "DOWNLOAD.TXT";
constexpr const char* workFinalName = "DOWNLOAD.TVK";
constexpr const char* oldFinalName = "DOWNLOAD.TVO";
// A work file holding records the log lacks: the file exists and may not be rewritten.
constexpr uint16_t errFileExists = 80;
// How long an unfinished last line is waited for: up to a second, looking every 10 ms.
constexpr int openLineWaits = 100;
constexpr uint16_t openLinePause = 10;
// How long a write begun before an unheld replacement, or a writer between finding
// the log's name and opening it, is given to reach the replaced log.
constexpr uint16_t lateWritePause = 10;

// The log the purge works on: DOWNLOAD.TXT, or the file it is a symbolic link to,
// so that the link keeps pointing at the purged log. The work file and the old
// log's second name lie in that file's directory.
char logName[textNameCapacity + 1];
char workName[textNameCapacity + 1];
char oldName[textNameCapacity + 1];

constexpr ProgramInfo logpurge = {
    "logpurge",
    "Usage: logpurge\n"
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
    "\n"
    "Exit status: 0 done; 2 no DOWNLOAD.TXT; 3 path not found; 4 too many open\n"
    "files; 5 access denied (a read-only or hard-linked log, a link at DOWNLOAD.TVK,\n"
    "a program that keeps the log open for writing over 30 s); 80 DOWNLOAD.TVK\n"
    "holds records the log lacks; 101 disk full; 150 read-only file system; 162\n"
    "input/output error; 255 interrupted; 129, 131, 143 ended by SIGHUP, SIGQUIT,\n"
    "SIGTERM. A stop writes one message for the host on standard output and says\n"
    "what went wrong on standard error. See man logpurge.\n",
};

TextFile logFile;
TextFile workFile;
TextFile oldLog;
LogCopy copy;
DosHandle purgeLock;

// A service's failure on a file, told as the text layer tells its own.
void stopOnFile(uint16_t code, const char* action, const char* role, const char* name,
                const std::source_location& site = std::source_location::current()) {
    if (code == 0) return;
    noteFileFailure(action, role, name, 0, code);
    runTimeStop(code, site);
}

// A stop whose code alone does not tell why: text, with %s for the name as given
// and %s for the path it leads to on this system.
[[noreturn]] void stopTelling(uint16_t code, const char* text, const char* name,
                              const std::source_location& site = std::source_location::current()) {
    char where[512];
    where[0] = 0;
    dos->describeName(name, where, sizeof where);
    char account[900];
    std::snprintf(account, sizeof account, text, name, where);
    noteStopText(account);
    runTimeStop(code, site);
}

// The purge's names, bound to the standard driver.
void bindLog(TextFile& f) {
    assignText(f, logName);
    describeFile(f, "the transfer log");
}
void bindWork() {
    assignText(workFile, workName);
    describeFile(workFile, "the work file");
}
void bindOldLog() {
    assignText(oldLog, oldName);
    describeFile(oldLog, "the old log");
}

// A name in the log's directory: what precedes the log's final component, then
// the final name. Too long a result stops the run with 3, as any name over the
// text layer's limit does.
void nameBesideLog(const char* finalName, char (&name)[textNameCapacity + 1]) {
    std::size_t directoryLength = 0;
    for (std::size_t i = 0; logName[i] != 0; ++i) {
        if (logName[i] == '/' || logName[i] == '\\' || logName[i] == ':') directoryLength = i + 1;
    }
    if (directoryLength + std::strlen(finalName) > textNameCapacity) {
        noteFileFailure("name", "the purge's files beside", logName, textNameCapacity, errPathNotFound);
        runTimeStop(errPathNotFound);
    }
    std::memcpy(name, logName, directoryLength);
    std::strcpy(name + directoryLength, finalName);
}

void findTheLog() {
    uint16_t code = dos->linkTarget(givenLogName, logName, sizeof logName);
    if (code == errAccessDenied) {
        stopTelling(code,
                    "the transfer log %s (%s) is a symbolic link that another user than the owner of its target "
                    "made; it is not followed, and nothing is changed",
                    givenLogName);
    }
    stopOnFile(code, "follow the link", "the transfer log", givenLogName);
    nameBesideLog(workFinalName, workName);
    nameBesideLog(oldFinalName, oldName);
}

DosFileInfo infoOf(const char* name, const char* role) {
    DosFileInfo info{};
    stopOnFile(dos->fileInfo(name, &info), "look at", role, name);
    return info;
}

// The purge's own files are never links and never anything but regular files: a
// link planted at one of their names could make the purge read or write another
// file. Such an entry stops the run with 5 before anything is changed.
void refusePlantedEntries() {
    for (const char* name : {workName, oldName}) {
        DosFileInfo info = infoOf(name, "the purge's own file");
        if (info.exists && (info.isLink || info.kind != fileKindRegular)) {
            stopTelling(errAccessDenied,
                        "%s (%s) is a symbolic link or no regular file; the purge never follows, reads or writes "
                        "it, and nothing is changed: remove it",
                        name);
        }
    }
}

// A second name of the old log left by a run that did not finish its take-in.
// One that names the log itself (the run ended before the replacement) only goes;
// one that names another file holds records the log may lack, which are taken in
// first. Without a log the old log becomes the log again.
void takeInLeftOldLog() {
    DosFileInfo old = infoOf(oldName, "the old log");
    if (!old.exists) return;
    DosFileInfo log = infoOf(logName, "the transfer log");
    if (!log.exists) {
        bindOldLog();
        renameFile(oldLog, logName);
        checkIoStatus();
        return;
    }
    if (log.volume != old.volume || log.file != old.file) {
        bindOldLog();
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
    bindWork();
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
    bindWork();
    openRead(logFile);
    checkIoStatus();
}

// A log with another hard link would be split from it by the replacement: the
// other name would keep the unpurged log, and whoever writes through it would
// write where the purge never looks. Such a log stops the run with 5, untouched,
// and so does a read-only log, which may not be replaced, before anything is made.
void refuseSharedLog() {
    DosFileInfo log = infoOf(logName, "the transfer log");
    if (log.links > 1) {
        stopTelling(errAccessDenied,
                    "the transfer log %s (%s) has another hard link; a purge would split it from its other names, "
                    "so it is left as it was",
                    logName);
    }
    if (log.readOnly) {
        stopTelling(errAccessDenied, "the transfer log %s (%s) is read-only; it is left as it was", logName);
    }
}

// The old log's second name, made before the work file: from the replacement on
// it is the only way to the records writers put into the old log. Until then it
// names the log itself, and a stop removes it. False where the file system has no
// second names: the purge then does without.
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
    bindWork();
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

// The new log, held against every other open from before the replacement until
// the late records are in it; noHandle where no such hold can be had.
DosHandle newLog = noHandle;
bool newLogAtEnd = false;
// How long the new log is held while a writer has the old one open: a second.
constexpr int newLogWaits = 100;

void holdTheNewLog() {
    newLog = noHandle;
    newLogAtEnd = false;
    DosHandle handle = noHandle;
    stopOnFile(dos->openFile(workName, 0x02, &handle), "open", "the work file", workName);
    if (dos->holdWriters(handle) == 0) {
        newLog = handle;
        return;
    }
    stopOnFile(dos->closeFile(handle), "close", "the work file", workName);
}

// A late record, appended through the held handle: nobody else can open the new
// log meanwhile.
void keepInHeldLog(std::string_view line) {
    if (!newLogAtEnd) {
        int64_t end = 0;
        stopOnFile(dos->movePointer(newLog, 0, seekFromEnd, &end), "seek the end of", "the transfer log", logName);
        newLogAtEnd = true;
    }
    char bytes[257];
    std::memcpy(bytes, line.data(), line.size());
    bytes[line.size()] = '\r';
    bytes[line.size() + 1] = '\n';
    uint16_t count = static_cast<uint16_t>(line.size() + 2), written = 0;
    stopOnFile(dos->writeFile(newLog, bytes, count, &written), "append a late record to", "the transfer log", logName);
    if (written < count) stopOnFile(errDiskWrite, "append a late record to", "the transfer log", logName);
}

// A late record, appended in one write as the host appends its own.
void keepAsRecord(std::string_view line) { appendRecordTo(logName, line); }

// The late records are put on the disk before anybody else may open the new log.
void letTheNewLogGo() {
    if (newLog == noHandle) return;
    if (newLogAtEnd) stopOnFile(dos->commitFile(newLog), "write the late records to", "the transfer log", logName);
    stopOnFile(dos->releaseWriters(newLog), "let the writers go on of", "the transfer log", logName);
    stopOnFile(dos->closeFile(newLog), "close", "the transfer log", logName);
    newLog = noHandle;
}

// Waits until no writer has the old log open. A writer that still has it open
// after a second may itself be waiting to open the new log: the new log is let go
// then, and the late records follow what others write there meanwhile.
bool waitForLateWriters() {
    if (newLog != noHandle) {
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
    bool secondName = nameTheOldLog();
    createWorkFile();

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
        copy.keep = newLog != noHandle ? keepInHeldLog : keepAsRecord;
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

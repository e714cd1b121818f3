// The transfer log purge: the log is shrunk to its upload records through the work
// file, which takes the log's place in one step once it holds every kept line, so
// the log is at every moment either whole or purged. state.h draws the states of
// the files and the steps between them.
//
// Every record whose write the host completed ends up in the log exactly once.
// The last catch-up of the copy and the replacement happen while the host's
// writers are held off (dos->holdWriters): the hold is had only once no process
// has the log open for writing, so nothing can be half written then, and a host
// that opens the log meanwhile waits, and then writes into the old log. The old
// log keeps a second name, DOWNLOAD.TVO, until the records it got so are in the
// new log, added through the one writer (livelog); a run that finds that name
// takes them in first. Where no hold can be had the replacement happens unheld,
// and what the old log gets within a moment of it is taken in the same way.
#include "logpurge.h"

#include "dryrun.h"
#include "leftover.h"
#include "livelog.h"
#include "logcopy.h"
#include "names.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/directory.h"
#include "text/replace.h"
#include "writers.h"

PurgeState purge;

namespace {

// A work file that has no record in common with the log: the file exists and may
// not be rewritten.
constexpr uint16_t errFileExists = 80;
// How long an open may wait on the new log's hold while a writer still has the
// old log open: a second.
constexpr int newLogWaits = 100;
// How long an unfinished last line is waited for: up to a second, looking every 10 ms.
constexpr int openLineWaits = 100;
// How long a write begun before an unheld replacement, or a writer between finding
// the log's name and opening it, is given to reach the replaced log.
constexpr uint16_t lateWritePause = 10;
// How many times an unheld take-in waits for an unfinished last line to grow:
// together at most the bound.
constexpr int openLineRounds = waitBound / (openLineWaits * waitPause);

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
    "at DOWNLOAD.TVK, a DOWNLOAD.TVK or DOWNLOAD.TVO of another user's, a directory\n"
    "it may not write, a program that keeps the log open, or locked, over 30 s, a\n"
    "log renamed or cut short meanwhile); 80 DOWNLOAD.TVK holds records the log\n"
    "lacks and none it has; 101 disk full; 150 read-only file system; 162\n"
    "input/output error; 200 a division fault; 255 interrupted; 128 + N ended by\n"
    "signal N (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM). A stop's message for the host\n"
    "is on standard output, what went wrong on standard error. See man logpurge.\n",
    options,
};

// What a stop tells when a writer keeps a log open past the bound: before the
// replacement nothing has been changed; after it the old log, with whatever the
// writer puts in it, stays under its second name for the next run to take in.
constexpr const char* whenStillOpenBefore =
    "a program has kept the transfer log open for writing for more than 30 s; the log is left as it was: "
    "purge when the host is quiet";
constexpr const char* whenStillOpenAfter =
    "a program has kept the old log DOWNLOAD.TVO open for writing for more than 30 s after the replacement; "
    "the next purge takes in what it holds";
constexpr const char* whenNewLogStillOpen =
    "a program has kept the purged transfer log open for more than 30 s while the purge had late records to add "
    "to it; they stay in DOWNLOAD.TVO, which the next purge takes in";

// Opens the log the leftovers have left. With none, and no work file to restore
// either, the run stops with "file not found", telling of both.
void openTheLog() {
    bindLog(purge.log);
    openRead(purge.log);
    if (ioStatus == errFileNotFound) {
        ioStatus = 0;
        failFileOperation(errFileNotFound, "open", "the transfer log DOWNLOAD.TXT, nor a work file", workName);
    }
    // An open that another program held off for the whole bound is refused so too.
    if (ioStatus == errAccessDenied) {
        noteHint("the run may not read it, or another program has held it off (a lease) for more than 30 s; nothing "
                 "is changed");
    }
    checkIoStatus();
}

// The old log's second name, made just after the work file (which takes the
// log's owner and permissions only from a file of one name): from the replacement
// on it is the only way to the records writers put into the old log. Until then
// it names the log itself, and a stop removes it. Without second names on this
// file system the purge does without.
void nameTheOldLog() {
    holdInterrupt();
    uint16_t code = dos->linkFile(purge.logName, oldName);
    if (code == 0) discardOnStop(oldName);
    releaseInterrupt();
    purge.secondName = code == 0;
    if (code != errInvalidFunction) stopOnFile(code, "give a second name to", "the transfer log", oldName);
}

void createWorkFile() {
    TextFile& work = purge.work;
    bindWork(work);
    work.durable = true;
    work.createdLike = purge.logName;
    // Registered before it is created: an interrupt in between would leave it, and
    // so would an open that fails after creating it.
    holdInterrupt();
    discardOnStop(workName);
    openWrite(work);
    releaseInterrupt();
    checkIoStatus();
}

// The work file and the old log's second name are on the disk before the copy, so
// that the replacement can be made durable once the old log's writers are let go:
// what they write into the old log meanwhile has its second name whatever a power
// cut keeps of the replacement.
void commitTheNewNames() {
    commitDirectoryOf(workName);
    checkIoStatus();
}

// Waits a little while for the log to grow past a line the host has begun and not
// yet ended; false when it does not.
bool logGrowsSoon() {
    for (int wait = 0; wait < openLineWaits; ++wait) {
        dos->pause(waitPause);
        bool nothingNew = atEnd(purge.log);
        checkIoStatus();
        if (!nothingNew) return true;
    }
    return false;
}

// How many times the log is copied to its present end and committed before the
// writers are held off: the whole log, what came meanwhile, and what came during
// that. A host that appends faster than a commit takes would otherwise keep the
// copy going for ever; what it writes after the last round is copied while it is
// held off, and is little.
constexpr int copyRounds = 3;

// Copies the log to the work file to its end, puts the copy on the disk, then looks
// again: the host may have appended meanwhile. A look that finds nothing new ends
// the copy, and so does the last of the rounds. A line the host has left
// unfinished is waited for a moment; one still open then is left to the next step:
// with the writers held off, the host that writes it has closed the log, its line
// ended or not. Leaves the work file closed, and all it holds on the disk: what is
// committed while the writers are held off is only what came after this.
void copyUntilNothingNew() {
    LogCopy& copy = purge.copy;
    for (int round = 1;; ++round) {
        copyToPresentEnd(copy, purge.log, purge.work);
        closeText(purge.work);
        checkIoStatus();
        if (copy.dataEnded || round == copyRounds) return;
        bool nothingNew = atEnd(purge.log);
        checkIoStatus();
        if (nothingNew && hasOpenLine(copy)) nothingNew = !logGrowsSoon();
        if (nothingNew) return;
        openAppend(purge.work);
        checkIoStatus();
    }
}

// Without a hold, a line the host has left unfinished is copied on while the log
// grows, for at most the bound in all, and then taken as it stands.
void copyWhileTheOpenLineGrows() {
    for (int round = 0; round < openLineRounds && hasOpenLine(purge.copy) && logGrowsSoon(); ++round) {
        copyToPresentEnd(purge.copy, purge.log, purge.work);
    }
    if (hasOpenLine(purge.copy)) finishOpenLine(purge.copy, purge.work);
}

// Without a hold, a line still open after a wait is taken as the log's last line.
void finishTheCopy() {
    if (!hasOpenLine(purge.copy)) return;
    openAppend(purge.work);
    checkIoStatus();
    copyWhileTheOpenLineGrows();
    closeText(purge.work);
    checkIoStatus();
}

// With the writers held off nothing can be half written: the copy takes the rest
// of the log, and its last line as it stands.
void copyTheRest() {
    openAppend(purge.work);
    checkIoStatus();
    copyToPresentEnd(purge.copy, purge.log, purge.work);
    if (hasOpenLine(purge.copy)) finishOpenLine(purge.copy, purge.work);
    closeText(purge.work);
    checkIoStatus();
}

// The closed work file, about to become the log, is held against every other open
// from before the replacement until its late records are in: they then come before
// anything the host writes there. Where no such hold can be had, the purge goes on
// without, and late records go through the writer opened when they come.
void holdTheNewLog() {
    DosHandle handle = noHandle;
    stopOnFile(dos->openFile(workName, 0x02 | openNoLink, &handle), "open", "the work file", workName);
    if (dos->holdWriters(handle) == 0) {
        adoptHeldLog(purge.live, handle);
        return;
    }
    stopOnFile(dos->closeFile(handle), "close", "the work file", workName);
}

// A log that a rotation renamed away (another file has its name now), or that
// was cut short in its place, is the host's business: the copy would take the
// place of what the host writes now, so the run stops and leaves it as it is.
void refuseAChangedLog() {
    DosFileInfo copied = infoOfOpen(purge.log);
    DosFileInfo named = infoOf(purge.logName, "the transfer log");
    if (!named.exists || named.volume != copied.volume || named.file != copied.file) {
        stopTelling(errAccessDenied,
                    "the transfer log %s (%s) is another file than the one copied: it was renamed or replaced "
                    "during the purge; the file under its name now is left as it is, and so is the one copied",
                    purge.logName);
    }
    int64_t read = 0;
    stopOnFile(dos->movePointer(purge.log.handle, 0, seekFromCurrent, &read), "look at", "the transfer log",
               purge.logName);
    if (copied.size < static_cast<uint64_t>(read)) {
        stopTelling(errAccessDenied,
                    "the transfer log %s (%s) was cut shorter than what the purge had read of it while it was "
                    "copied; it is left as it is",
                    purge.logName);
    }
}

// The replacement and keeping the old log's second name are one step: from the
// replacement on, the second name is kept by any stop, for the next run to take in.
// The next run would add the late records after what the hosts write into the new
// log meanwhile, and without a second name they are in the old log alone: so from
// here a request to end the run waits until they are in and the second name is
// gone (every wait on the way has its bound), and the run lets it go then.
// It is on the disk when this returns, unless the new log is held: nobody can
// write there then, and it is committed once the old log's writers go on.
void replaceTheLog() {
    refuseAChangedLog();
    holdInterrupt();
    if (purge.secondName) keepOnStop(oldName);
    replaceFileWith(purge.work, purge.logName, !purge.live.held);
    if (ioStatus == 0) {
        keepOnStop(workName);
    } else if (purge.secondName) {
        // A replacement that failed before its work leaves the second name on the
        // log itself, which the stop removes; one that failed after it keeps it.
        uint16_t failure = ioStatus;
        ioStatus = 0;
        DosFileInfo log{}, old{};
        if (dos->fileInfo(purge.logName, &log) == 0 && dos->fileInfo(oldName, &old) == 0 &&
            log.volume == old.volume && log.file == old.file) {
            discardOnStop(oldName);
        }
        ioStatus = failure;
    }
    checkIoStatus();
}

// A host whose open for writing with truncation waited on the hold has cut the
// old log after the replacement and written it afresh: all it holds is late, and
// it is read again from its start.
void readAgainIfCutShort() {
    int64_t read = 0;
    stopOnFile(dos->movePointer(purge.log.handle, 0, seekFromCurrent, &read), "look at", "the old log", oldName);
    if (infoOfOpen(purge.log).size >= static_cast<uint64_t>(read)) return;
    int64_t start = 0;
    stopOnFile(dos->movePointer(purge.log.handle, 0, seekFromStart, &start), "read again", "the old log", oldName);
    purge.log.bufferPos = purge.log.bufferEnd = 0;
    purge.copy.line.length = 0;
    purge.copy.lfMayFollow = false;
}

// A record the old log got after the copy's end goes to the new log through the
// one writer: the held new log, or, once that has been let go, the writer opened
// again for it.
void addLateRecord(std::string_view line) {
    if (purge.live.handle == noHandle) openLiveLog(purge.live, purge.logName, whenNewLogStillOpen);
    addRecord(purge.live, purge.logName, line);
}

// What the old log holds by now goes to the new log through the one writer: its
// finished lines; one that a writer is still writing stays open.
void takeInWhatTheOldLogHolds() {
    readAgainIfCutShort();
    copyToPresentEnd(purge.copy, purge.log, purge.work);
}

// Waits until no writer has the old log open, and holds such opens off then
// (false where no hold of it can be had), with the new log held all the while: so
// the late records come before anything written there, and a host that closes the
// old log and opens the log again waits in that open until they are in. An open
// that waits on the new log's hold while a writer still has the old log open may
// be that writer's own way on (a host that opens the log again before it closes
// the old one, or one kept waiting by a host that waits in that open): after a
// second it is let through, once what the old log holds by then is in, and the new
// log is held again as soon as no other program has it open. All of it within the
// bound.
bool waitForLateWriters() {
    LiveLog& live = purge.live;
    WriterHold oldLog = WriterHold::stillOpen;
    WriterHold newLog = live.held ? WriterHold::held : WriterHold::unavailable;
    int openWaited = 0;  // looks in a row that found an open waiting on the new log
    for (int wait = 0;; ++wait) {
        if (oldLog == WriterHold::stillOpen) oldLog = holdWritersNow(purge.log.handle, purge.log.name);
        if (newLog == WriterHold::stillOpen) newLog = holdTheLogAgain(live, purge.logName);
        if (oldLog != WriterHold::stillOpen && newLog != WriterHold::stillOpen) return oldLog == WriterHold::held;
        if (wait == boundedWaits) {
            noteStopText(oldLog == WriterHold::stillOpen ? whenStillOpenAfter : whenNewLogStillOpen);
            runTimeStop(errAccessDenied);
        }
        if (oldLog == WriterHold::stillOpen && newLog == WriterHold::held) {
            openWaited = holdWaitedOn(live, purge.logName) ? openWaited + 1 : 0;
            if (openWaited > newLogWaits) {
                takeInWhatTheOldLogHolds();
                letTheLogGo(live, purge.logName);
                newLog = WriterHold::stillOpen;
                openWaited = 0;
            }
        }
        dos->pause(waitPause);
    }
}

// The writers that waited now write into the old log, and one that had found the
// log's name just before the replacement opens it a moment later. Once no writer
// has the old log open, what it got is added, its last line as it stands.
void takeInLateRecordsHeld() {
    dos->pause(lateWritePause);
    purge.copy.keep = addLateRecord;
    bool held = waitForLateWriters();
    takeInWhatTheOldLogHolds();
    if (hasOpenLine(purge.copy)) finishOpenLine(purge.copy, purge.work);
    if (held) releaseWriters(purge.log);
    closeLiveLog(purge.live, purge.logName);
}

// No hold: a write begun before the replacement is given a moment to land in the
// old log, and a line it ends inside is waited for as in the copy.
void takeInLateRecordsUnheld() {
    dos->pause(lateWritePause);
    purge.copy.keep = addLateRecord;
    takeInWhatTheOldLogHolds();
    copyWhileTheOpenLineGrows();
    closeLiveLog(purge.live, purge.logName);
}

// The replacement is on the disk before anyone may write into the new log: a host
// that cuts it short and writes afresh would otherwise leave its records in a work
// file with none in common with the log, should a power cut undo the replacement.
// Held, the new log waits for this; the old log's writers need not.
void commitTheReplacement() {
    commitDirectoryOf(purge.logName);
    checkIoStatus();
}

// The late records are on the disk: the old log's second name goes, for good.
void removeTheOldLogsName() {
    closeText(purge.log);
    checkIoStatus();
    if (!purge.secondName) return;
    stopOnFile(dos->deleteFile(oldName), "remove", "the old log", oldName);
    commitDirectoryOf(oldName);
    checkIoStatus();
}

}  // namespace

void runLogpurge(int argc, char** argv) {
    startProgram(logpurge, argc, argv);
    if (dryRunAsked()) dryRun();
    // Nothing of the log has been read yet, also when a test runs the purge again
    // in the same process.
    purge = PurgeState{};
    purge.live = LiveLog{noHandle, false, false, false};
    findTheLog();
    // A second purge in this directory waits here until the first has ended, then
    // purges what the first left: an already purged log and what was appended since.
    lockTheDirectory(purge.lock);
    // What an earlier run left is on the disk before this one builds on it: a
    // restore it made and was stopped before committing, say.
    commitDirectoryOf(purge.logName);
    checkIoStatus();
    refusePlantedEntries();
    if (!resolveLeftovers()) {
        noteStopText("the work file DOWNLOAD.TVK holds upload records that DOWNLOAD.TXT lacks, and none that it has; "
                     "both are left as they are: join them as logpurge(1) says, then purge again");
        runTimeStop(errFileExists);
    }
    openTheLog();
    refuseSharedLog();
    createWorkFile();
    nameTheOldLog();
    commitTheNewNames();

    copyUntilNothingNew();
    if (purge.copy.dataEnded) {
        // Nothing a writer adds after a Ctrl-Z is data: no record can come late.
        replaceTheLog();
    } else if (holdWritersOff(purge.log, whenStillOpenBefore)) {
        copyTheRest();
        holdTheNewLog();
        replaceTheLog();
        // Only the copy of the rest, its commit and the replacement happen with the
        // writers of the old log held off; the new log is held until its late
        // records are in.
        releaseWriters(purge.log);
        if (purge.live.held) commitTheReplacement();
        takeInLateRecordsHeld();
    } else {
        finishTheCopy();
        replaceTheLog();
        takeInLateRecordsUnheld();
    }
    removeTheOldLogsName();
    // A request to end the run, held since the replacement, is acted on now.
    releaseInterrupt();
    normalEnd(0);
}

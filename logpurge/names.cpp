// Finding the log and the purge's files beside it, and refusing what must not be
// followed or replaced.
#include "names.h"

#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"

char logName[textNameCapacity + 1];
char workName[textNameCapacity + 1];
char oldName[textNameCapacity + 1];

namespace {

constexpr const char* givenLogName = "DOWNLOAD.TXT";
constexpr const char* workFinalName = "DOWNLOAD.TVK";
constexpr const char* oldFinalName = "DOWNLOAD.TVO";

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

}  // namespace

void stopOnFile(uint16_t code, const char* action, const char* role, const char* name,
                const StopSite& site) {
    if (code == 0) return;
    noteFileFailure(action, role, name, 0, code);
    runTimeStop(code, STOP_SITE(site));
}

void stopTelling(uint16_t code, const char* text, const char* name, const StopSite& site) {
    char where[512];
    where[0] = 0;
    dos->describeName(name, where, sizeof where);
    char account[900];
    std::snprintf(account, sizeof account, text, name, where);
    noteStopText(account);
    runTimeStop(code, STOP_SITE(site));
}

// The purge's files are opened never through a link: where the log is a link,
// its name here is already the file it leads to. So a link put at one of these
// names meanwhile, by a user who may write the directory, is refused, and the
// purge never reads or writes another file than these.
void bindLog(TextFile& f) {
    assignText(f, logName);
    describeFile(f, "the transfer log");
    refuseLinks(f);
}

void bindWork(TextFile& f) {
    assignText(f, workName);
    describeFile(f, "the work file");
    refuseLinks(f);
}

void bindOldLog(TextFile& f) {
    assignText(f, oldName);
    describeFile(f, "the old log");
    refuseLinks(f);
}

DosFileInfo infoOf(const char* name, const char* role) {
    DosFileInfo info{};
    stopOnFile(dos->fileInfo(name, &info), "look at", role, name);
    return info;
}

void findTheLog() {
    // A name that two entries answer to (DOWNLOAD.TXT and download.txt) is refused
    // as it is looked at, before it could be taken for a link.
    infoOf(givenLogName, "the transfer log");
    uint16_t code = dos->linkTarget(givenLogName, logName, sizeof logName);
    if (code == errAccessDenied) {
        stopTelling(code,
                    "the transfer log %s (%s) is a symbolic link that another user than the owner of its target "
                    "made; it is not followed, and nothing is changed",
                    givenLogName);
    }
    stopOnFile(code, "follow the link", "the transfer log", givenLogName);
    // A log that is a device, a FIFO or a socket (or a link to one) is refused
    // before anything is locked or looked for in its directory; a directory is
    // refused by the open, as any directory is.
    DosFileInfo log = infoOf(logName, "the transfer log");
    if (log.exists && log.kind == fileKindSpecial) {
        stopTelling(errAccessDenied, "the transfer log %s (%s) is left as it is: only a regular file can be purged",
                    givenLogName);
    }
    nameBesideLog(workFinalName, workName);
    nameBesideLog(oldFinalName, oldName);
}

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

// The other name would keep the unpurged log, and whoever writes through it would
// write where the purge never looks.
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

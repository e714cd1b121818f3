// Finding the log and its directory, and refusing what must not be followed,
// replaced or taken for the purge's own.
#include "names.h"

#include <cstdio>
#include <cstring>

#include "runtime/runtime.h"
#include "state.h"

namespace {

constexpr const char* givenLogName = "DOWNLOAD.TXT";

// Room for the whole path a link leads to: only its final name must fit a text
// file's name, since the directory becomes the current one.
constexpr int linkTargetCapacity = 1024;

// The offset of a name's final component: after its last separator or drive.
std::size_t finalOffset(const char* name) {
    std::size_t offset = 0;
    for (std::size_t i = 0; name[i] != 0; ++i) {
        if (name[i] == '/' || name[i] == '\\' || name[i] == ':') offset = i + 1;
    }
    return offset;
}

// The way to the log's directory, checked by linkTarget, is opened again without
// following any link and held as the current directory.
void pinTheDirectory(char (&target)[linkTargetCapacity]) {
    std::size_t final = finalOffset(target);
    if (std::strlen(target + final) > static_cast<std::size_t>(textNameCapacity)) {
        noteFileFailure("name", "the transfer log", target, textNameCapacity, errPathNotFound);
        runTimeStop(errPathNotFound);
    }
    std::memcpy(purge.logName, target + final, std::strlen(target + final) + 1);
    if (final == 0) return;  // the current directory already
    char directory[linkTargetCapacity];
    // Keep a root's own separator: "/" is a directory, "" is not.
    std::size_t length = final > 1 && target[final - 1] != ':' ? final - 1 : final;
    std::memcpy(directory, target, length);
    directory[length] = 0;
    uint16_t code = dos->changeDirectory(directory);
    if (code == errAccessDenied) {
        stopTelling(code,
                    "the way to the transfer log %s (%s) changed while it was followed: a directory on it is a "
                    "symbolic link now; nothing is changed",
                    givenLogName);
    }
    stopOnFile(code, "go to the directory of", "the transfer log", directory);
}

void describeOwner(char* text, std::size_t capacity, const DosFileInfo& info) {
    if (info.ownedByRunner) std::snprintf(text, capacity, "the user running the purge (user %u)", info.owner);
    else std::snprintf(text, capacity, "user %u", info.owner);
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

void stopTelling(uint16_t code, const char* text, const StopSite& site) {
    char where[512];
    where[0] = 0;
    // The log's path as this system tells it, up to its final name.
    dos->describeName(purge.logName, where, sizeof where);
    char* last = std::strrchr(where, '/');
    if (char* backslash = std::strrchr(where, '\\'); backslash != nullptr && backslash > last) last = backslash;
    if (last != nullptr && last != where) *last = 0;
    char account[900];
    std::snprintf(account, sizeof account, text, where);
    noteStopText(account);
    runTimeStop(code, STOP_SITE(site));
}

// The purge's files are opened never through a link: where the log is a link,
// its name here is already the file it leads to. So a link put at one of these
// names meanwhile, by a user who may write the directory, is refused, and the
// purge never reads or writes another file than these.
void bindLog(TextFile& f) {
    assignText(f, purge.logName);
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

DosFileInfo infoOfOpen(const TextFile& f) {
    DosFileInfo info{};
    stopOnFile(dos->handleInfo(f.handle, &info), "look at", f.role, f.name);
    return info;
}

void findTheLog() {
    // A name that two entries answer to (DOWNLOAD.TXT and download.txt) is refused
    // as it is looked at, before it could be taken for a link.
    infoOf(givenLogName, "the transfer log");
    char target[linkTargetCapacity];
    uint16_t code = dos->linkTarget(givenLogName, target, sizeof target);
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
    DosFileInfo log = infoOf(givenLogName, "the transfer log");
    if (log.exists && log.kind == fileKindSpecial) {
        stopTelling(errAccessDenied, "the transfer log %s (%s) is left as it is: only a regular file can be purged",
                    givenLogName);
    }
    pinTheDirectory(target);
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

bool proveOwnFile(TextFile& f) {
    DosFileInfo own = infoOfOpen(f);
    DosFileInfo log = infoOf(purge.logName, "the transfer log");
    if (log.exists && own.volume == log.volume && own.file == log.file) return true;
    // Without a log, the directory's owner stands for the log's. (Where files have
    // no owners, every file is the runner's, and neither is asked for.)
    uint32_t logOwner = log.owner;
    if (!own.ownedByRunner && !log.exists) logOwner = infoOf(".", "the log's directory").owner;
    bool owned = own.ownedByRunner || own.owner == logOwner;
    if (own.kind == fileKindRegular && own.links == 1 && owned) return false;
    char owner[80];
    describeOwner(owner, sizeof owner, own);
    char text[400];
    std::snprintf(text, sizeof text,
                  "%%s (%%s) is no file of the purge's: it has %u name%s and belongs to %s, where the purge's own "
                  "file has one name and belongs to the %s (user %u) or to the user running the purge; it is not "
                  "read, and nothing is changed: remove it, or give it back to its owner",
                  own.links, own.links == 1 ? "" : "s", owner, log.exists ? "log's owner" : "directory's owner",
                  logOwner);
    stopTelling(errAccessDenied, text, f.name);
}

// The other name would keep the unpurged log, and whoever writes through it would
// write where the purge never looks.
void refuseSharedLog() {
    DosFileInfo log = infoOf(purge.logName, "the transfer log");
    if (log.links > 1) {
        stopTelling(errAccessDenied,
                    "the transfer log %s (%s) has another hard link; a purge would split it from its other names, "
                    "so it is left as it was",
                    purge.logName);
    }
    if (log.readOnly) {
        stopTelling(errAccessDenied, "the transfer log %s (%s) is read-only; it is left as it was", purge.logName);
    }
}

// The system's own service table, on DOS: the INT 21h functions themselves.
//
// Names, drives, letter case, read-only files and sharing are DOS's own: a name
// goes to DOS as it is given. The access-and-sharing byte goes to function 3Dh as
// it is (its sharing bits matter where SHARE is loaded; a DOS below 3 gets the
// access alone); bit 7, openNoLink, is dropped, since the programs start no child
// that could inherit a handle, and DOS has no links.
//
// What DOS lacks is offered as "not available" (1), as the table allows: second
// names of a file (linkFile), holding other programs' writers off (holdWriters).
// There are no links, so linkTarget gives the name back and openNoLink needs
// nothing more.
//
// Files this table holds open are kept by their names, since DOS cannot keep a
// file readable once its name is gone (dos16_files.h); names and the calls by
// name are in dos16_names.h, the directory lock and the current directory in
// dos16_directories.h.
//
// Durability: commitFile is function 68h (DOS 3.3 and later; before, a duplicate
// of the handle is closed, which makes DOS write the file out); a replacement ends
// with function 0Dh, which writes every buffer of DOS to the disk.
//
// Ctrl-C and Ctrl-Break reach INT 23h or 1Bh, which only note them (dos16_calls.h);
// at the end of every service the table looks for a Ctrl-C at the keyboard too
// (so the BREAK setting does not matter) and then hands a noted one to the program.
#include <cstring>

#include "dos/dos.h"
#include "dos/dos16/dos16_calls.h"
#include "dos/dos16/dos16_directories.h"
#include "dos/dos16/dos16_files.h"
#include "dos/dos16/dos16_names.h"
#include "dos/dos16/dos16_raw.h"

extern "C" uint8_t dos16CommandTail[128];

namespace {

void (*interruptHandler)(uint8_t) = nullptr;
bool actingOnInterrupt = false;
// The console interrupt, once the service has done its work.
void actOnConsoleInterrupt() {
    if (interruptHandler == nullptr || actingOnInterrupt) return;
    lookForConsoleInterrupt();
    if (!consoleInterruptSeen()) return;
    forgetConsoleInterrupt();
    actingOnInterrupt = true;
    interruptHandler(255);
    actingOnInterrupt = false;
}

struct ServiceScope {
    ServiceScope() = default;
    ~ServiceScope() { actOnConsoleInterrupt(); }
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};
using Service = ServiceByName<ServiceScope>;

DosVersion getVersion() {
    ServiceScope scope;
    DosRegisters r{0x3000, 0, 0, 0, 0, 0};
    dosCall(r);
    return DosVersion{static_cast<uint8_t>(r.ax), static_cast<uint8_t>(r.ax >> 8)};
}

DosError openFile(const char* name, uint8_t accessMode, DosHandle* handle) {
    OpenByName<ServiceScope> service(openFiles, accessMode, handle);
    if (service.refused) return service.refused;
    DosHandle opened = noHandle;
    if (DosError code = openNamed(name, accessMode, &opened)) return code;
    // An input, and a program's own file, is a file on a disk: a device (CON, AUX,
    // NUL) would have the run wait for input or take what is no file.
    DosRegisters info{0x4400, opened, 0, 0, 0, 0};
    if ((service.mode.access == 0 || service.mode.noLink) && (dosCall(info) != 0 || (info.dx & deviceIsCharacter) != 0)) {
        DosRegisters close{0x3E00, opened, 0, 0, 0, 0};
        dosCall(close);
        return errAccessDenied;
    }
    keepOpenFile(opened, name, accessMode);
    *handle = opened;
    return 0;
}

DosError createFile(const char* name, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    DosRegisters r{0x3C00, 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *handle = r.ax;
    keepOpenFile(*handle, name, 0x02);
    return 0;
}

DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    tempName[0] = 0;
    if (directoryLength(targetName) == std::strlen(targetName)) return errPathNotFound;
    // A read-only target could not be replaced.
    if (isReadOnlyFile(targetName)) return errAccessDenied;
    DosHandle made = noHandle;
    DosError code = createUnique(targetName, "TMP", tempName, tempNameCapacity, [&](const char* candidate) {
        return createNamedNew(candidate, 0, &made);
    });
    if (code != 0) {
        tempName[0] = 0;
        return code;
    }
    keepOpenFile(made, tempName, 0x02);
    *handle = made;
    return 0;
}

DosError createNew(const char* name, const char* likeName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    if (directoryLength(name) == std::strlen(name)) return errPathNotFound;
    // DOS files have no owner or permissions to take: only a read-only model refuses.
    if (likeName != nullptr && isReadOnlyFile(likeName)) return errAccessDenied;
    DosHandle made = noHandle;
    if (DosError code = createNamedNew(name, 0, &made)) return code;
    keepOpenFile(made, name, 0x02);
    *handle = made;
    return 0;
}

DosError commitFile(DosHandle handle) {
    ServiceScope scope;
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    if (dosAtLeast(3, 30)) {
        DosRegisters r{0x6800, handle, 0, 0, 0, 0};
        return dosCall(r);
    }
    DosRegisters duplicate{0x4500, handle, 0, 0, 0, 0};
    if (DosError code = dosCall(duplicate)) return code;
    DosRegisters close{0x3E00, duplicate.ax, 0, 0, 0, 0};
    return dosCall(close);
}

DosError closeFile(DosHandle handle) {
    ServiceScope scope;
    if (handle <= 4) return 0;  // the standard handles stay open
    return closeOpenFile(handle);
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    ServiceScope scope;
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    DosError code = dosCall(r);
    *info = code == 0 ? r.dx : 0;
    return code;
}

DosError deleteFile(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    closeOpenFilesOn(name);
    return eraseNamed(name);
}

DosError linkFile(const char*, const char*) { return errInvalidFunction; }

// A file on a disk: a device answers to its name in every directory.
bool isDiskFile(DosHandle handle) {
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    return dosCall(r) == 0 && (r.dx & deviceIsCharacter) == 0;
}

// The length of an open file, with its file pointer left where it stood.
uint64_t lengthOf(DosHandle handle) {
    int64_t here = 0, end = 0, back = 0;
    if (dosRawCalls.seek(handle, 0, seekFromCurrent, &here) != 0) return 0;
    dosRawCalls.seek(handle, 0, seekFromEnd, &end);
    dosRawCalls.seek(handle, here, seekFromStart, &back);
    return static_cast<uint64_t>(end);
}

// What fileInfo and handleInfo tell of a file by its full name and attributes.
// There are no links and no owners: a file has one name, which tells it from
// every other, and it is the runner's.
void describeByName(const char* full, uint16_t attributes, DosFileInfo& info) {
    uint64_t hash = 14695981039346656037ull;
    for (const char* c = full; *c != 0; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 1099511628211ull;
    info.exists = true;
    info.links = 1;
    info.readOnly = (attributes & attributeReadOnly) != 0;
    info.volume = full[0] != 0 && full[1] == ':' ? static_cast<uint64_t>(full[0]) : 0;
    info.file = hash;
    info.owner = 0;
    info.ownedByRunner = true;
}

DosError fileInfo(const char* name, DosFileInfo* info) {
    Service service(openFiles);
    *info = DosFileInfo{};
    if (service.held) return service.held;
    uint16_t attributes = 0;
    DosError code = attributesOf(name, &attributes);
    if (code == errFileNotFound) return 0;
    if (code != 0) return code;
    char full[nameCapacity];
    fullNameOf(name, full);
    describeByName(full, attributes, *info);
    info->kind = (attributes & attributeDirectory) != 0 ? fileKindDirectory : fileKindRegular;
    if (info->kind == fileKindRegular) {
        // Only an open tells a device, and the length, from the name.
        DosHandle handle = noHandle;
        if (openNamed(name, 0x40, &handle) == 0) {
            if (isDiskFile(handle)) info->size = lengthOf(handle);
            else info->kind = fileKindSpecial;
            DosRegisters close{0x3E00, handle, 0, 0, 0, 0};
            dosCall(close);
        }
    }
    return 0;
}

DosError handleInfo(DosHandle handle, DosFileInfo* info) {
    ServiceScope scope;
    *info = DosFileInfo{};
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    if (DosError code = dosCall(r)) return code;
    info->exists = true;
    if ((r.dx & deviceIsCharacter) != 0) {
        info->kind = fileKindSpecial;
        return 0;
    }
    // Its name is the one this table opened it by (or put it aside under).
    const char* name = nameOfOpenFile(handle);
    uint16_t attributes = 0;
    if (name != nullptr) attributesOf(name, &attributes);
    describeByName(name != nullptr ? name : "", attributes, *info);
    info->kind = fileKindRegular;
    info->size = lengthOf(handle);
    return 0;
}

DosError linkTarget(const char* name, char* target, int capacity) {
    int length = static_cast<int>(std::strlen(name));
    if (capacity <= 0 || length >= capacity) return errPathNotFound;
    std::memcpy(target, name, static_cast<std::size_t>(length) + 1);
    return 0;
}

DosError renameFile(const char* from, const char* to) {
    Service service(openFiles);
    if (service.held) return service.held;
    char fullFrom[nameCapacity], fullTo[nameCapacity];
    fullNameOf(from, fullFrom);
    fullNameOf(to, fullTo);
    // Names differ only in case: they are one name on DOS.
    if (std::strcmp(fullFrom, fullTo) == 0) {
        uint16_t attributes = 0;
        return attributesOf(from, &attributes);
    }
    if (DosError code = renameNamed(from, to)) return code;
    renameOpenFilesOn(fullFrom, fullTo);
    return 0;
}

DosError replaceFile(const char* from, const char* to) {
    Service service(openFiles);
    if (service.held) return service.held;
    uint16_t attributes = 0;
    DosError found = attributesOf(to, &attributes);
    if (found != 0 && found != errFileNotFound) return found;
    if (found == 0 && (attributes & (attributeReadOnly | attributeDirectory)) != 0) return errAccessDenied;
    DosError code = found == errFileNotFound ? renameNamed(from, to) : replaceExisting(from, to);
    if (code == 0) flushDosBuffers();
    return code;
}

DosError lockDirectory(const char* fileInDirectory, bool wait, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    return lockDirectoryFile(fileInDirectory, wait, handle);
}

DosError changeDirectory(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    return changeCurrentDirectory(name);
}

// DOS writes a directory's changes from its buffers: function 0Dh writes them all.
DosError commitDirectory(const char*) {
    Service service(openFiles);
    if (service.held) return service.held;
    flushDosBuffers();
    return 0;
}

DosError holdWriters(DosHandle) { return errInvalidFunction; }
DosError releaseWriters(DosHandle) { return errInvalidFunction; }
DosError holdWaitedOn(DosHandle, bool* waited) {
    *waited = false;
    return errInvalidFunction;
}

DosDate getDate() {
    ServiceScope scope;
    DosRegisters r{0x2A00, 0, 0, 0, 0, 0};
    dosCall(r);
    return DosDate{r.cx, static_cast<uint8_t>(r.dx >> 8), static_cast<uint8_t>(r.dx)};
}

std::string_view commandTail() {
    std::size_t length = dos16CommandTail[0] < 127 ? dos16CommandTail[0] : 127;
    return {reinterpret_cast<const char*>(dos16CommandTail + 1), length};
}

void writeHandle(DosHandle handle, const char* text, std::size_t length) {
    uint32_t written = 0;
    if (length > 0) dosRawCalls.write(handle, text, static_cast<uint32_t>(length), &written);
}

// A line end of the usage text ("\n") is CR LF on DOS's console; a CR LF written
// as such (the stop message's) stays as it is.
bool lastWasCr = false;
void consoleOut(char c) {
    if (c == '\n' && !lastWasCr) writeHandle(1, "\r", 1);
    lastWasCr = c == '\r';
    writeHandle(1, &c, 1);
}

void installHandlers(void (*onInterrupt)(uint8_t), void (*onDivisionFault)()) {
    interruptHandler = onInterrupt;
    forgetConsoleInterrupt();
    hookVectors(onDivisionFault);
}

void restoreHandlers() {
    interruptHandler = nullptr;
    unhookVectors();
}

[[noreturn]] void exitProcess(uint8_t code) {
    handOverAllHeldBytes(openFiles);  // failures no longer have anyone to hear them
    eraseFilesPutAside();
    giveDirectoriesBack();
    unhookVectors();
    DosRegisters r{static_cast<uint16_t>(0x4C00 | code), 0, 0, 0, 0, 0};
    for (;;) dosCall(r);
}

// Waited in steps of at most 55 ms through the AT BIOS's wait (INT 15h, 86h),
// which a multitasker also takes as time to give to others; a BIOS without it
// counts the timer's ticks of about 55 ms instead, a whole number of them.
void pause(uint16_t milliseconds) {
    ServiceScope scope;
    while (milliseconds > 0) {
        uint16_t step = milliseconds < 55 ? milliseconds : 55;
        if (!biosWait(static_cast<uint32_t>(step) * 1000u)) break;
        milliseconds = static_cast<uint16_t>(milliseconds - step);
        lookForConsoleInterrupt();
        if (consoleInterruptSeen()) return;
    }
    if (milliseconds == 0) return;
    uint16_t ticks = static_cast<uint16_t>((milliseconds + 54u) / 55u);
    uint16_t last = timerTicks();
    while (ticks > 0) {
        idleMoment();
        lookForConsoleInterrupt();
        if (consoleInterruptSeen()) return;
        uint16_t now = timerTicks();
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}

// DOS has no users and no rights on a directory: a refused change is told by its
// code alone.
void describeDirectoryRefusal(const char*, char* text, uint16_t capacity) {
    if (capacity > 0) text[0] = 0;
}

void describeName(const char* name, char* text, uint16_t capacity) {
    if (capacity == 0) return;
    char full[nameCapacity];
    fullNameOf(name, full);
    std::size_t length = std::strlen(full);
    if (length >= capacity) length = capacity - 1u;
    std::memcpy(text, full, length);
    text[length] = 0;
}

void errorOut(const char* text) {
    writeHandle(2, text, std::strlen(text));
    writeHandle(2, "\r\n", 2);
}

using CachedServices = CacheServices<ServiceScope, openFiles>;

constexpr DosServices systemTable = {
    .getVersion = getVersion,
    .openFile = openFile,
    .createFile = createFile,
    .createTemp = createTemp,
    .createNew = createNew,
    .readFile = CachedServices::readFile,
    .writeFile = CachedServices::writeFile,
    .appendToFile = CachedServices::appendToFile,
    .commitFile = commitFile,
    .closeFile = closeFile,
    .movePointer = CachedServices::movePointer,
    .deviceInfo = deviceInfo,
    .deleteFile = deleteFile,
    .linkFile = linkFile,
    .fileInfo = fileInfo,
    .handleInfo = handleInfo,
    .linkTarget = linkTarget,
    .renameFile = renameFile,
    .replaceFile = replaceFile,
    // The replacement is durable at once here.
    .replaceFileUncommitted = replaceFile,
    .lockDirectory = lockDirectory,
    .changeDirectory = changeDirectory,
    .commitDirectory = commitDirectory,
    .holdWriters = holdWriters,
    .releaseWriters = releaseWriters,
    .holdWaitedOn = holdWaitedOn,
    .getDate = getDate,
    .commandTail = commandTail,
    .consoleOut = consoleOut,
    .installHandlers = installHandlers,
    .restoreHandlers = restoreHandlers,
    .exitProcess = exitProcess,
    .pause = pause,
    .describeName = describeName,
    .describeDirectoryRefusal = describeDirectoryRefusal,
    .errorOut = errorOut,
    .readAhead = CachedServices::readAhead,
};

}  // namespace

constinit const DosServices* dos = &systemTable;

const DosServices& dos16Services() { return systemTable; }

// DOS hands the command tail over whole, in the PSP: the arguments are not used.
void setProgramArguments(int, char**) {}

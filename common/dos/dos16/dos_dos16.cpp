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
// Files this table holds open. DOS has no way to keep a file readable under a
// handle once its name is gone, as other systems do: a file erased while open has
// its clusters freed, and they may be given to the next file written. So an erase
// of a file the program holds open first closes that handle, and a replacement of
// one (the purge replaces the log it reads) renames the old file aside and opens
// it again under the same handle, at the same place; the old file is erased when
// that handle is closed, or when the run ends.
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
#include "dos/dos16/dos16_handles.h"

extern "C" uint8_t dos16CommandTail[128];

namespace {

constexpr int nameCapacity = 128;  // a DOS path with its drive and terminator, as function 60h gives it
constexpr int trackedFileCount = 12;
constexpr const char* directoryLockName = "DIRLOCK.LCK";
constexpr uint16_t attributeReadOnly = 0x01;
constexpr uint16_t attributeHidden = 0x02;
constexpr uint16_t attributeDirectory = 0x10;

// A file this table opened, by its full name, for the erase and the replacement
// of a file held open; eraseAtClose: the old file a replacement put aside.
struct TrackedFile {
    bool inUse;
    bool eraseAtClose;
    uint8_t accessMode;
    DosHandle handle;
    char name[nameCapacity];
};
TrackedFile tracked[trackedFileCount];

void (*interruptHandler)(uint8_t) = nullptr;
bool actingOnInterrupt = false;
DosVersion version{0, 0};

DosVersion dosVersion() {
    if (version.major == 0) {
        DosRegisters r{0x3000, 0, 0, 0, 0, 0};
        dosCall(r);
        version = DosVersion{static_cast<uint8_t>(r.ax), static_cast<uint8_t>(r.ax >> 8)};
    }
    return version;
}

bool dosAtLeast(uint8_t major, uint8_t minor) {
    DosVersion v = dosVersion();
    return v.major > major || (v.major == major && v.minor >= minor);
}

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

bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The length of a name's directory part, with its last separator or its drive.
std::size_t directoryLength(const char* name) {
    std::size_t length = 0;
    for (std::size_t i = 0; name[i] != 0; ++i) {
        if (isSeparator(name[i])) length = i + 1;
    }
    return length;
}

// The name in name's directory with the final name given; false when it is too long.
bool nameBeside(const char* name, const char* finalName, char* out, std::size_t capacity) {
    std::size_t prefix = directoryLength(name);
    std::size_t rest = std::strlen(finalName);
    if (prefix + rest + 1 > capacity) return false;
    std::memcpy(out, name, prefix);
    std::memcpy(out + prefix, finalName, rest + 1);
    return true;
}

// The full name DOS knows a file by (function 60h), or the name in capitals
// where DOS cannot tell it.
void fullNameOf(const char* name, char (&full)[nameCapacity]) {
    DosRegisters r{0x6000, 0, 0, 0, offsetOf(name), offsetOf(full)};
    if (dosAtLeast(3, 0) && dosCall(r) == 0) return;
    std::size_t i = 0;
    for (; name[i] != 0 && i + 1 < nameCapacity; ++i) {
        char c = name[i];
        full[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '/' ? '\\' : c;
    }
    full[i] = 0;
}

// The attributes of an existing entry (function 4300h).
DosError attributesOf(const char* name, uint16_t* attributes) {
    DosRegisters r{0x4300, 0, 0, offsetOf(name), 0, 0};
    DosError code = dosCall(r);
    *attributes = code == 0 ? r.cx : 0;
    return code;
}

bool isReadOnlyFile(const char* name) {
    uint16_t attributes = 0;
    return attributesOf(name, &attributes) == 0 && (attributes & attributeReadOnly) != 0;
}

void track(DosHandle handle, const char* name, uint8_t accessMode) {
    for (TrackedFile& file : tracked) {
        if (file.inUse) continue;
        file.inUse = true;
        file.eraseAtClose = false;
        file.accessMode = accessMode;
        file.handle = handle;
        fullNameOf(name, file.name);
        return;
    }
}

TrackedFile* trackedOf(DosHandle handle) {
    for (TrackedFile& file : tracked) {
        if (file.inUse && file.handle == handle) return &file;
    }
    return nullptr;
}

CachedAccess cachedAccessOf(uint8_t accessMode) {
    uint8_t access = accessMode & 0x07;
    return access == 0 ? CachedAccess::read : access == 1 ? CachedAccess::write : CachedAccess::readWrite;
}

// A handle just opened by name: kept with its name, and given a block when it is a disk file.
void registerHandle(DosHandle handle, const char* name, uint8_t accessMode) {
    track(handle, name, accessMode);
    cacheHandle(handle, cachedAccessOf(accessMode));
}

DosError eraseByName(const char* name) {
    DosRegisters r{0x4100, 0, 0, offsetOf(name), 0, 0};
    return dosCall(r);
}

DosError renameByName(const char* from, const char* to) {
    DosRegisters r{0x5600, 0, 0, offsetOf(from), 0, offsetOf(to)};
    return dosCall(r);
}

// Closes a handle of this table: what it holds back goes to the file first; an old
// file that a replacement put aside is erased with it.
DosError closeTracked(DosHandle handle) {
    DosError code = cachedClose(handle);
    if (TrackedFile* file = trackedOf(handle)) {
        if (file->eraseAtClose) eraseByName(file->name);
        *file = TrackedFile{};
    }
    return code;
}

// Writes every buffer of DOS to the disk (function 0Dh): directory entries too.
void flushDosBuffers() {
    DosRegisters r{0x0D00, 0, 0, 0, 0, 0};
    dosCall(r);
}

// The open of 3Dh with the access-and-sharing byte as this DOS takes it.
DosError openByName(const char* name, uint8_t accessMode, DosHandle* handle) {
    uint8_t mode = static_cast<uint8_t>(accessMode & ~openNoLink);
    if (!dosAtLeast(3, 0)) mode &= 0x07;
    DosRegisters r{static_cast<uint16_t>(0x3D00 | mode), 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *handle = r.ax;
    return 0;
}

// Creates `name` new (function 5Bh, DOS 3 and later): an existing entry refuses
// with 5. A DOS before 3 has no such create: the name is looked at first.
DosError createNewByName(const char* name, uint16_t attributes, DosHandle* handle) {
    uint16_t existing = 0;
    if (!dosAtLeast(3, 0)) {
        DosError found = attributesOf(name, &existing);
        if (found == 0) return errAccessDenied;
        if (found != errFileNotFound) return found;
    }
    DosRegisters r{static_cast<uint16_t>(dosAtLeast(3, 0) ? 0x5B00 : 0x3C00), 0, attributes, offsetOf(name), 0, 0};
    DosError code = dosCallRaw(r);
    if (code == dosErrFileExists) return errAccessDenied;
    if (code != 0) return reportedCode(code);
    *handle = r.ax;
    return 0;
}

// A new name in the directory of `name`: the given final name's stem with a few
// hexadecimal digits that make it unique, as DOS names allow (eight characters and
// an extension). Made by the creating call itself, so nothing can take it between.
template <typename Create>
DosError createUnique(const char* name, const char* extension, char* madeName, std::size_t capacity, Create create) {
    static const char digits[] = "0123456789ABCDEF";
    uint16_t seed = timerTicks();
    for (uint16_t attempt = 0; attempt < 4096; ++attempt) {
        uint16_t number = static_cast<uint16_t>(seed + attempt * 40503u);
        char finalName[13] = {'~', 'U', 'C', '0', digits[number >> 12 & 0xF], digits[number >> 8 & 0xF],
                              digits[number >> 4 & 0xF], digits[number & 0xF], '.', extension[0], extension[1],
                              extension[2], 0};
        if (!nameBeside(name, finalName, madeName, capacity)) return errPathNotFound;
        DosError code = create(madeName);
        if (code != errAccessDenied) return code;
        // A name taken already, or a directory DOS refuses to write: the latter
        // refuses every name, so the attempts end there.
        uint16_t attributes = 0;
        if (attributesOf(madeName, &attributes) != 0) return code;
    }
    return errAccessDenied;
}

DosVersion getVersion() {
    ServiceScope scope;
    DosRegisters r{0x3000, 0, 0, 0, 0, 0};
    dosCall(r);
    return DosVersion{static_cast<uint8_t>(r.ax), static_cast<uint8_t>(r.ax >> 8)};
}

DosError openFile(const char* name, uint8_t accessMode, DosHandle* handle) {
    ServiceScope scope;
    *handle = noHandle;
    uint8_t access = accessMode & 0x07;
    uint8_t sharing = (accessMode >> 4) & 0x07;
    if (access > 2 || sharing > 4 || (accessMode & 0x08) != 0) return errInvalidAccessCode;
    if (DosError held = handOverAllHeld()) return held;
    DosHandle opened = noHandle;
    if (DosError code = openByName(name, accessMode, &opened)) return code;
    // An input, and a program's own file, is a file on a disk: a device (CON, AUX,
    // NUL) would have the run wait for input or take what is no file.
    DosRegisters info{0x4400, opened, 0, 0, 0, 0};
    if ((access == 0 || (accessMode & openNoLink) != 0) && (dosCall(info) != 0 || (info.dx & deviceIsCharacter) != 0)) {
        DosRegisters close{0x3E00, opened, 0, 0, 0, 0};
        dosCall(close);
        return errAccessDenied;
    }
    registerHandle(opened, name, accessMode);
    *handle = opened;
    return 0;
}

DosError createFile(const char* name, DosHandle* handle) {
    ServiceScope scope;
    *handle = noHandle;
    if (DosError held = handOverAllHeld()) return held;
    DosRegisters r{0x3C00, 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *handle = r.ax;
    registerHandle(*handle, name, 0x02);
    return 0;
}

DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    ServiceScope scope;
    *handle = noHandle;
    tempName[0] = 0;
    if (DosError held = handOverAllHeld()) return held;
    if (directoryLength(targetName) == std::strlen(targetName)) return errPathNotFound;
    // A read-only target could not be replaced.
    if (isReadOnlyFile(targetName)) return errAccessDenied;
    DosHandle made = noHandle;
    DosError code = createUnique(targetName, "TMP", tempName, tempNameCapacity, [&](const char* candidate) {
        return createNewByName(candidate, 0, &made);
    });
    if (code != 0) {
        tempName[0] = 0;
        return code;
    }
    registerHandle(made, tempName, 0x02);
    *handle = made;
    return 0;
}

DosError createNew(const char* name, const char* likeName, DosHandle* handle) {
    ServiceScope scope;
    *handle = noHandle;
    if (DosError held = handOverAllHeld()) return held;
    if (directoryLength(name) == std::strlen(name)) return errPathNotFound;
    // DOS files have no owner or permissions to take: only a read-only model refuses.
    if (likeName != nullptr && isReadOnlyFile(likeName)) return errAccessDenied;
    DosHandle made = noHandle;
    if (DosError code = createNewByName(name, 0, &made)) return code;
    registerHandle(made, name, 0x02);
    *handle = made;
    return 0;
}

DosError readFile(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    ServiceScope scope;
    return cachedRead(handle, buffer, count, got);
}

DosError writeFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    ServiceScope scope;
    return cachedWrite(handle, buffer, count, written);
}

DosError readAhead(DosHandle handle, int32_t advance, DosReadAhead* view) {
    ServiceScope scope;
    return cachedLook(handle, advance, view);
}

DosError commitFile(DosHandle handle) {
    ServiceScope scope;
    if (DosError held = handOverHeld(handle)) return held;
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
    return closeTracked(handle);
}

DosError movePointer(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    ServiceScope scope;
    return cachedSeek(handle, offset, origin, position);
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    ServiceScope scope;
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    DosError code = dosCall(r);
    *info = code == 0 ? r.dx : 0;
    return code;
}

// Function 5Ch: offered where SHARE is loaded; without it DOS answers 1. A region
// another program has locked is 33, as DOS says.
DosError lockRegion(DosHandle handle, uint8_t unlock, uint32_t offset, uint32_t length) {
    ServiceScope scope;
    DosRegisters r{static_cast<uint16_t>(0x5C00 | (unlock ? 1 : 0)), handle, static_cast<uint16_t>(offset >> 16),
                   static_cast<uint16_t>(offset), static_cast<uint16_t>(length >> 16), static_cast<uint16_t>(length)};
    DosError code = dosCallRaw(r);
    return code == dosErrLockViolation ? code : reportedCode(code);
}

DosError deleteFile(const char* name) {
    ServiceScope scope;
    if (DosError held = handOverAllHeld()) return held;
    char full[nameCapacity];
    fullNameOf(name, full);
    for (TrackedFile& file : tracked) {
        if (!file.inUse || std::strcmp(file.name, full) != 0) continue;
        dropHeld(file.handle);
        cachedClose(file.handle);
        file = TrackedFile{};
    }
    return eraseByName(name);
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
    ServiceScope scope;
    *info = DosFileInfo{};
    if (DosError held = handOverAllHeld()) return held;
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
        if (openByName(name, 0x40, &handle) == 0) {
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
    if (DosError held = handOverHeld(handle)) return held;
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    if (DosError code = dosCall(r)) return code;
    info->exists = true;
    if ((r.dx & deviceIsCharacter) != 0) {
        info->kind = fileKindSpecial;
        return 0;
    }
    // Its name is the one this table opened it by (or put it aside under).
    TrackedFile* file = trackedOf(handle);
    uint16_t attributes = 0;
    if (file != nullptr) attributesOf(file->name, &attributes);
    describeByName(file != nullptr ? file->name : "", attributes, *info);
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
    ServiceScope scope;
    if (DosError held = handOverAllHeld()) return held;
    char fullFrom[nameCapacity], fullTo[nameCapacity];
    fullNameOf(from, fullFrom);
    fullNameOf(to, fullTo);
    // Names differ only in case: they are one name on DOS.
    if (std::strcmp(fullFrom, fullTo) == 0) {
        uint16_t attributes = 0;
        return attributesOf(from, &attributes);
    }
    if (DosError code = renameByName(from, to)) return code;
    for (TrackedFile& file : tracked) {
        if (file.inUse && std::strcmp(file.name, fullFrom) == 0) std::memcpy(file.name, fullTo, sizeof fullTo);
    }
    return 0;
}

// A handle of this table on a file being replaced, and where it stood.
struct HeldPlace {
    DosHandle handle;
    uint8_t accessMode;
    int64_t position;
};

DosError replaceFile(const char* from, const char* to) {
    ServiceScope scope;
    if (DosError held = handOverAllHeld()) return held;
    uint16_t attributes = 0;
    DosError found = attributesOf(to, &attributes);
    if (found != 0 && found != errFileNotFound) return found;
    if (found == 0 && (attributes & (attributeReadOnly | attributeDirectory)) != 0) return errAccessDenied;
    if (found == errFileNotFound) {
        DosError code = renameByName(from, to);
        if (code == 0) flushDosBuffers();
        return code;
    }
    char full[nameCapacity];
    fullNameOf(to, full);
    HeldPlace places[trackedFileCount];
    int held = 0;
    for (TrackedFile& file : tracked) {
        if (!file.inUse || std::strcmp(file.name, full) != 0) continue;
        HeldPlace& place = places[held++];
        place = HeldPlace{file.handle, file.accessMode, 0};
        if (DosError code = cachedSeek(file.handle, 0, seekFromCurrent, &place.position)) return code;
    }
    if (held == 0) {
        // Nobody here reads the old file: it goes, and the new one takes its name.
        if (DosError code = eraseByName(to)) return code;
        DosError code = renameByName(from, to);
        if (code == 0) flushDosBuffers();
        return code;
    }
    // The old file stays readable under the handles that hold it: it is closed for
    // the renames (SHARE refuses to rename an open file), renamed aside, and opened
    // again under the same handle numbers at the same places.
    for (int i = 0; i < held; ++i) {
        cachedClose(places[i].handle);
        if (TrackedFile* file = trackedOf(places[i].handle)) *file = TrackedFile{};
    }
    char aside[nameCapacity];
    DosError code = createUnique(to, "OLD", aside, sizeof aside,
                                 [&](const char* candidate) { return renameByName(to, candidate); });
    bool putAside = code == 0;
    if (putAside) {
        code = renameByName(from, to);
        // A file made under the name meanwhile keeps it; the old one then stays
        // aside, whole, and is not erased.
        if (code != 0 && renameByName(aside, to) == 0) putAside = false;
    }
    const char* reopened = putAside ? aside : to;
    for (int i = 0; i < held; ++i) {
        DosHandle handle = noHandle;
        if (openByName(reopened, places[i].accessMode, &handle) != 0) continue;
        if (handle != places[i].handle) {
            // Function 46h makes the wanted number a duplicate of the new handle.
            DosRegisters force{0x4600, handle, places[i].handle, 0, 0, 0};
            DosError forced = dosCall(force);
            DosRegisters close{0x3E00, handle, 0, 0, 0, 0};
            dosCall(close);
            if (forced != 0) continue;
        }
        registerHandle(places[i].handle, reopened, places[i].accessMode);
        if (TrackedFile* file = trackedOf(places[i].handle)) file->eraseAtClose = putAside && code == 0;
        int64_t position = 0;
        cachedSeek(places[i].handle, places[i].position, seekFromStart, &position);
    }
    if (code == 0) flushDosBuffers();
    return code;
}

// The lock is the file DIRLOCK.LCK in the directory, held open denying every other
// open, which SHARE enforces. Without SHARE there is no other program to keep out:
// DOS runs one program at a time.
DosError lockDirectory(const char* fileInDirectory, bool wait, DosHandle* handle) {
    ServiceScope scope;
    *handle = noHandle;
    if (DosError held = handOverAllHeld()) return held;
    char lockName[nameCapacity];
    if (!nameBeside(fileInDirectory, directoryLockName, lockName, sizeof lockName)) return errPathNotFound;
    constexpr uint16_t boundTicks = waitBound / 55u + 1u;
    uint16_t waited = 0;
    for (;;) {
        DosHandle opened = noHandle;
        DosError code = openByName(lockName, 0x12, &opened);
        if (code == 0) {
            track(opened, lockName, 0x12);
            *handle = opened;
            return 0;
        }
        if (code == errFileNotFound) {
            code = createNewByName(lockName, attributeHidden, &opened);
            if (code == 0) {
                dosRawCalls.close(opened);
                continue;
            }
            if (code == errAccessDenied) continue;  // made meanwhile by another run
        }
        if (code != errAccessDenied || !wait || waited >= boundTicks) return code;
        // Held by another run: looked at again on the next timer tick.
        uint16_t tick = timerTicks();
        while (timerTicks() == tick && !consoleInterruptSeen()) idleMoment();
        ++waited;
        lookForConsoleInterrupt();
        if (consoleInterruptSeen()) return errAccessDenied;
    }
}

// The drives whose current directory a run has changed, and what it was: DOS
// keeps one current directory a drive for every program, so the run gives them
// back at its end, and the host's batch file goes on where it stood.
struct KeptDirectory {
    uint8_t drive;  // 1 for A:
    char path[nameCapacity];
};
KeptDirectory keptDirectories[4];
int keptCount = 0;
uint8_t keptDrive = 0;  // 0: the current drive was never changed; else 1 for A:

uint8_t currentDrive() {
    DosRegisters r{0x1900, 0, 0, 0, 0, 0};
    dosCall(r);
    return static_cast<uint8_t>((r.ax & 0xFF) + 1);
}

void keepDirectoryOf(uint8_t drive) {
    for (int i = 0; i < keptCount; ++i) {
        if (keptDirectories[i].drive == drive) return;
    }
    if (keptCount == 4) return;
    KeptDirectory& kept = keptDirectories[keptCount];
    kept.drive = drive;
    kept.path[0] = static_cast<char>('A' + drive - 1);
    kept.path[1] = ':';
    kept.path[2] = '\\';
    DosRegisters r{0x4700, 0, 0, drive, offsetOf(kept.path + 3), 0};
    if (dosCall(r) == 0) ++keptCount;
}

void giveDirectoriesBack() {
    for (int i = 0; i < keptCount; ++i) {
        DosRegisters r{0x3B00, 0, 0, offsetOf(keptDirectories[i].path), 0, 0};
        dosCall(r);
    }
    if (keptDrive != 0) {
        DosRegisters r{0x0E00, 0, 0, static_cast<uint16_t>(keptDrive - 1), 0, 0};
        dosCall(r);
    }
}

// A directory on another drive makes that drive the current one too, so that
// plain names are found there.
DosError changeDirectory(const char* name) {
    ServiceScope scope;
    if (DosError held = handOverAllHeld()) return held;
    uint8_t drive = currentDrive();
    char letter = name[0];
    if (name[0] != 0 && name[1] == ':') {
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return errPathNotFound;
        drive = static_cast<uint8_t>(letter - 'A' + 1);
    }
    keepDirectoryOf(drive);
    DosRegisters r{0x3B00, 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    uint8_t current = currentDrive();
    if (drive != current) {
        if (keptDrive == 0) keptDrive = current;
        DosRegisters select{0x0E00, 0, 0, static_cast<uint16_t>(drive - 1), 0, 0};
        dosCall(select);
    }
    return 0;
}

// DOS writes a directory's changes from its buffers: function 0Dh writes them all.
DosError commitDirectory(const char*) {
    ServiceScope scope;
    if (DosError held = handOverAllHeld()) return held;
    flushDosBuffers();
    return 0;
}

DosError holdWriters(DosHandle) { return errInvalidFunction; }
DosError releaseWriters(DosHandle) { return errInvalidFunction; }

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
    uint16_t written = 0;
    if (length > 0) dosRawCalls.write(handle, text, static_cast<uint16_t>(length), &written);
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
    handOverAllHeld();  // failures no longer have anyone to hear them
    for (TrackedFile& file : tracked) {
        if (file.inUse && file.eraseAtClose) closeTracked(file.handle);
    }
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

constexpr DosServices systemTable = {
    .getVersion = getVersion,
    .openFile = openFile,
    .createFile = createFile,
    .createTemp = createTemp,
    .createNew = createNew,
    .readFile = readFile,
    .writeFile = writeFile,
    .commitFile = commitFile,
    .closeFile = closeFile,
    .movePointer = movePointer,
    .deviceInfo = deviceInfo,
    .lockRegion = lockRegion,
    .deleteFile = deleteFile,
    .linkFile = linkFile,
    .fileInfo = fileInfo,
    .handleInfo = handleInfo,
    .linkTarget = linkTarget,
    .renameFile = renameFile,
    .replaceFile = replaceFile,
    .lockDirectory = lockDirectory,
    .changeDirectory = changeDirectory,
    .commitDirectory = commitDirectory,
    .holdWriters = holdWriters,
    .releaseWriters = releaseWriters,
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
    .readAhead = readAhead,
};

}  // namespace

constinit const DosServices* dos = &systemTable;

const DosServices& dos16Services() { return systemTable; }

// DOS hands the command tail over whole, in the PSP: the arguments are not used.
void setProgramArguments(int, char**) {}

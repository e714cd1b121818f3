// The raw calls of open files on Windows, each on the system's HANDLE, the
// table's open files over them, and how each handle was opened, for opening it
// again: when the layer replaces a file its own handles hold, and when it holds
// writers off.
#include "dos/win32/win32_handles.h"

#include <windows.h>

#include "dos/win32/win32_errors.h"

namespace {

constexpr uint16_t fileCount = 32;
constexpr uint32_t blockBytes = 64 * 1024;

HANDLE handleOf(SystemFile file) { return reinterpret_cast<HANDLE>(file); }
SystemFile fileOf(HANDLE system) { return reinterpret_cast<SystemFile>(system); }

// A pipe whose writer has gone and the end of a file both give 0 bytes.
DosError readFrom(SystemFile file, void* buffer, uint32_t count, uint32_t* got) {
    DWORD n = 0;
    BOOL done = ReadFile(handleOf(file), buffer, count, &n, nullptr);
    *got = done ? n : 0;
    if (done) return 0;
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return dosErrorFromWin32(code);
}

// A full disk is a short write.
DosError writeTo(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(handleOf(file), bytes + done, count - done, &n, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) break;
            *written = done;
            return dosErrorFromWin32(code);
        }
        if (n == 0) break;
        done += n;
    }
    *written = done;
    return 0;
}

// A pipe, a console or another device has no position.
DosError seekIn(SystemFile file, int64_t offset, uint8_t origin, int64_t* position) {
    if (GetFileType(handleOf(file)) != FILE_TYPE_DISK) return errSeek;
    DWORD method = origin == seekFromStart ? FILE_BEGIN : origin == seekFromCurrent ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER reached;
    if (!SetFilePointerEx(handleOf(file), distance, &reached, method)) return dosErrorFromLastError(Win32Site::pointerMove);
    *position = reached.QuadPart;
    return 0;
}

bool isDiskFile(SystemFile file) { return GetFileType(handleOf(file)) == FILE_TYPE_DISK; }

// Both offsets all ones: the system writes at the end of the file as it stands,
// in one step, as through a handle open for appending, and the file pointer is
// put after the bytes. A pipe or a device is written as it is.
DosError appendTo(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    if (!isDiskFile(file)) return writeTo(file, buffer, count, written);
    *written = 0;
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    if (!WriteFile(handleOf(file), buffer, count, &n, &atEnd)) {
        DWORD code = GetLastError();
        if (code != ERROR_DISK_FULL && code != ERROR_HANDLE_DISK_FULL) return dosErrorFromWin32(code);
    }
    *written = n;
    int64_t end = 0;
    return seekIn(file, 0, seekFromEnd, &end);
}

DosError truncateAtPointer(SystemFile file) { return SetEndOfFile(handleOf(file)) ? 0 : dosErrorFromLastError(); }

DosError closeSystemHandle(SystemFile file) { return CloseHandle(handleOf(file)) ? 0 : dosErrorFromLastError(); }

SystemFile standardHandle(DosHandle handle) {
    static constexpr DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (handle > 2) return noSystemFile;
    HANDLE system = GetStdHandle(which[handle]);
    return system == INVALID_HANDLE_VALUE || system == nullptr ? noSystemFile : fileOf(system);
}

constexpr RawFileCalls windowsCalls = {readFrom,          writeTo,           appendTo,   seekIn,
                                       truncateAtPointer, closeSystemHandle, isDiskFile, standardHandle};

CachedFile files[fileCount];
uint8_t blocks[fileCount][blockBytes];

// What the cache does not keep of a handle, by the handle's place.
struct OpenedAs {
    DWORD desired;   // how it was opened, for opening it again
    DWORD share;     // as it is open now: while writers are held off, without write sharing
    bool setAside;   // closed for a replacement, to be opened again at position
    int64_t position;
    // Writers held off (holdWritersOf): a handle open for reading only has a second
    // handle, `hold`, that denies writing; one open for reading and writing is
    // itself open denying writing, and `sharedBefore` is its share mode before.
    bool writersHeld;
    HANDLE hold;
    DWORD sharedBefore;
};
OpenedAs opened[fileCount];

OpenedAs* openedAs(DosHandle handle) {
    if (!holdsHandle(openFiles, handle)) return nullptr;
    return &opened[handle - firstTableHandle];
}

// The handle is gone: its next use is an invalid handle.
void lose(DosHandle handle) {
    forgetHandle(openFiles, handle);
    opened[handle - firstTableHandle] = OpenedAs{};
}

// The share mode of a hold of writers: others may read the file, and it may be
// renamed, replaced or erased (the purge replaces the log it holds), but no other
// handle may write it.
constexpr DWORD denyWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;

struct FileIdentity {
    DWORD volume, indexHigh, indexLow;
    bool operator==(const FileIdentity&) const = default;
};

bool identityOf(HANDLE system, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(system, &info)) return false;
    *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// Moves the handle's file pointer to `position`, from the start.
DosError placeAt(DosHandle handle, int64_t position) {
    int64_t reached = 0;
    return movePointerOf(openFiles, handle, position, seekFromStart, &reached);
}

}  // namespace

HandleCache openFiles = {&windowsCalls, files, &blocks[0][0], fileCount, blockBytes};

void* systemHandleOf(DosHandle handle) {
    SystemFile file = systemFileOf(openFiles, handle);
    return file == noSystemFile ? nullptr : handleOf(file);
}

DosHandle claimOpenedHandle(void* systemHandle, FileAccess access, unsigned long desired, unsigned long share) {
    DosHandle handle = claimHandle(openFiles, fileOf(static_cast<HANDLE>(systemHandle)), access);
    if (handle != noHandle) opened[handle - firstTableHandle] = OpenedAs{desired, share, false, 0, false, nullptr, 0};
    return handle;
}

DosError closeOpenedHandle(DosHandle handle) {
    if (OpenedAs* as = openedAs(handle)) {
        if (as->hold != nullptr) CloseHandle(as->hold);
        *as = OpenedAs{};
    }
    return releaseHandle(openFiles, handle);
}

int setAsideHandlesOn(const char* name) {
    HANDLE target = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return 0;
    FileIdentity wanted{};
    bool known = identityOf(target, &wanted);
    CloseHandle(target);
    if (!known) return 0;
    int count = 0;
    for (uint16_t i = 0; i < fileCount; ++i) {
        auto handle = static_cast<DosHandle>(firstTableHandle + i);
        FileIdentity identity{};
        if (!hasBlock(openFiles, handle) || !identityOf(systemHandleOf(handle), &identity) || !(identity == wanted)) continue;
        OpenedAs& as = opened[i];
        settleHandle(openFiles, handle);
        movePointerOf(openFiles, handle, 0, seekFromCurrent, &as.position);
        CloseHandle(systemHandleOf(handle));
        moveHandle(openFiles, handle, noSystemFile);
        if (as.hold != nullptr) CloseHandle(as.hold);
        as.hold = nullptr;
        as.setAside = true;
        ++count;
    }
    return count;
}

DosError reopenSetAside(const char* name) {
    DosError first = 0;
    for (uint16_t i = 0; i < fileCount; ++i) {
        auto handle = static_cast<DosHandle>(firstTableHandle + i);
        OpenedAs& as = opened[i];
        if (!holdsHandle(openFiles, handle) || !as.setAside) continue;
        as.setAside = false;
        HANDLE system = CreateFileA(name, as.desired, as.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A writer that opened the file while the handles were closed keeps the hold
        // of writers from being had again: the handle is opened as it was before the
        // hold, and the writers are no longer held off.
        if (system == INVALID_HANDLE_VALUE && as.writersHeld && as.share != as.sharedBefore) {
            system = CreateFileA(name, as.desired, as.sharedBefore, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            as.share = as.sharedBefore;
            as.writersHeld = false;
        }
        DosError result = system == INVALID_HANDLE_VALUE ? dosErrorFromLastError() : 0;
        if (result == 0) {
            moveHandle(openFiles, handle, fileOf(system));
            result = placeAt(handle, as.position);
            if (as.writersHeld && accessOf(openFiles, handle) == FileAccess::read) {
                as.hold = ReOpenFile(system, GENERIC_READ, denyWriting, 0);
                if (as.hold == INVALID_HANDLE_VALUE) as.hold = nullptr;
                as.writersHeld = as.hold != nullptr;
            }
        } else {
            lose(handle);
        }
        if (first == 0) first = result;
    }
    return first;
}

namespace {

// Opens the file of a handle again with another share mode, in its place: the
// caller's position and the handle number stay. A handle with no data access
// keeps the file while neither is open, and takes part in no share mode. When the
// new share mode is refused (another handle's access conflicts with it), the
// handle is opened again as it was and 5 is the answer. 1, with the handle
// untouched, where the file cannot be opened again through it (ReOpenFile).
DosError reopenShared(DosHandle handle, OpenedAs& as, DWORD share) {
    if (DosError settled = settleHandle(openFiles, handle)) return settled;
    int64_t position = 0;
    if (DosError failed = movePointerOf(openFiles, handle, 0, seekFromCurrent, &position)) return failed;
    HANDLE system = systemHandleOf(handle);
    HANDLE keeper = ReOpenFile(system, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (keeper == INVALID_HANDLE_VALUE) return errInvalidFunction;  // a system without ReOpenFile's way
    CloseHandle(system);
    HANDLE reopened = ReOpenFile(keeper, as.desired, share, 0);
    DosError result = 0;
    if (reopened == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        result = code == ERROR_SHARING_VIOLATION ? errAccessDenied : dosErrorFromWin32(code);
        reopened = ReOpenFile(keeper, as.desired, as.share, 0);
    } else {
        as.share = share;
    }
    CloseHandle(keeper);
    if (reopened == INVALID_HANDLE_VALUE) {
        DosError lost = dosErrorFromLastError();
        lose(handle);
        return lost;
    }
    moveHandle(openFiles, handle, fileOf(reopened));
    if (DosError moved = placeAt(handle, position); result == 0) result = moved;
    return result;
}

}  // namespace

DosError holdWritersOf(DosHandle handle) {
    OpenedAs* as = openedAs(handle);
    if (as == nullptr) return errInvalidHandle;
    FileAccess access = accessOf(openFiles, handle);
    if (!hasBlock(openFiles, handle) || (access != FileAccess::read && access != FileAccess::readWrite)) {
        return errInvalidFunction;
    }
    if (as->writersHeld) return 0;
    if (access == FileAccess::read) {
        // A second open that denies writing is had only while no handle is open for
        // writing, and keeps every open for writing out while it is open.
        HANDLE hold = ReOpenFile(systemHandleOf(handle), GENERIC_READ, denyWriting, 0);
        if (hold == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            return code == ERROR_SHARING_VIOLATION ? errAccessDenied : errInvalidFunction;
        }
        as->hold = hold;
        as->writersHeld = true;
        return 0;
    }
    DWORD before = as->share;
    if (DosError failed = reopenShared(handle, *as, denyWriting)) return failed;
    as->sharedBefore = before;
    as->writersHeld = true;
    return 0;
}

DosError releaseWritersOf(DosHandle handle) {
    OpenedAs* as = openedAs(handle);
    if (as == nullptr) return errInvalidHandle;
    if (!as->writersHeld) return 0;
    as->writersHeld = false;
    if (as->hold != nullptr) {
        CloseHandle(as->hold);
        as->hold = nullptr;
        return 0;
    }
    if (as->share == as->sharedBefore) return 0;
    // Where the file cannot be opened again through the handle (under Wine, once it
    // has been renamed, as the new log is by its replacement), the handle keeps
    // denying writing until it is closed, which the purge does at once.
    DosError result = reopenShared(handle, *as, as->sharedBefore);
    return result == errInvalidFunction ? 0 : result;
}

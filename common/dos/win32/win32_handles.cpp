// The handle table, read-ahead and write-behind. The caches are static, one per
// slot, so reading and writing never allocate; a slot's cache is only touched
// (and so only made resident) once its handle is used.
#include "dos/win32/win32_handles.h"

#include <windows.h>

#include <cstring>

#include "dos/win32/win32_errors.h"

namespace {

enum class CacheUse : uint8_t { empty, readAhead, writeBehind };

struct HandleSlot {
    bool inUse;
    bool disk;  // a disk file: the only kind that is cached and positioned
    SlotAccess access;
    CacheUse use;
    HANDLE system;
    uint32_t start;  // read-ahead: next byte to serve
    uint32_t end;    // read-ahead: end of the bytes read; write-behind: bytes held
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

HandleSlot slots[handleSlotCount];
unsigned char caches[handleSlotCount][handleCacheSize];

HandleSlot* slotOf(DosHandle handle) {
    if (handle < firstTableHandle || handle >= firstTableHandle + handleSlotCount) return nullptr;
    HandleSlot& slot = slots[handle - firstTableHandle];
    return slot.inUse ? &slot : nullptr;
}

unsigned char* cacheOf(const HandleSlot& slot) { return caches[&slot - slots]; }

// The share mode of a hold of writers: others may read the file, and it may be
// renamed, replaced or erased (the purge replaces the log it holds), but no other
// handle may write it.
constexpr DWORD denyWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;

HANDLE standardHandle(DosHandle handle) {
    static constexpr DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE system = GetStdHandle(which[handle]);
    return system == INVALID_HANDLE_VALUE ? nullptr : system;
}

// Writes the held bytes; what the disk does not take is dropped.
DosError writeHeldBytes(HandleSlot& slot) {
    if (slot.use != CacheUse::writeBehind) return 0;
    const unsigned char* cache = cacheOf(slot);
    uint32_t done = 0;
    DosError result = 0;
    while (done < slot.end) {
        DWORD n = 0;
        if (!WriteFile(slot.system, cache + done, slot.end - done, &n, nullptr)) {
            result = dosErrorFromLastError();
            break;
        }
        if (n == 0) {
            result = errDiskWrite;
            break;
        }
        done += n;
    }
    slot.use = CacheUse::empty;
    slot.start = slot.end = 0;
    return result;
}

DosError moveSystemPointer(HANDLE system, int64_t offset, DWORD method, int64_t* position) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER reached;
    if (!SetFilePointerEx(system, distance, &reached, method)) return dosErrorFromLastError(Win32Site::pointerMove);
    if (position) *position = reached.QuadPart;
    return 0;
}

// Gives back the bytes read ahead but not yet served, so the system's pointer is
// the caller's position again.
DosError rewindReadAhead(HandleSlot& slot) {
    if (slot.use != CacheUse::readAhead) return 0;
    int64_t unread = slot.end - slot.start;
    slot.use = CacheUse::empty;
    slot.start = slot.end = 0;
    return unread > 0 ? moveSystemPointer(slot.system, -unread, FILE_CURRENT, nullptr) : 0;
}

// One read of the system; a pipe whose writer has gone and the end of a file both
// give 0 bytes.
DosError readSystem(HANDLE system, void* buffer, DWORD count, DWORD* got) {
    *got = 0;
    if (ReadFile(system, buffer, count, got, nullptr)) return 0;
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return dosErrorFromWin32(code);
}

// A full disk is a short write, not a failure.
DosError writeDirect(HANDLE system, const void* buffer, uint16_t count, uint16_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(system, bytes + done, count - done, &n, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || done > 0) break;
            *written = 0;
            return dosErrorFromWin32(code);
        }
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    *written = done;
    return 0;
}

}  // namespace

bool isStandardHandle(DosHandle handle) { return handle <= 2; }

void* systemHandleOf(DosHandle handle) {
    if (isStandardHandle(handle)) return standardHandle(handle);
    HandleSlot* slot = slotOf(handle);
    return slot ? slot->system : nullptr;
}

SlotAccess accessOf(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    return slot ? slot->access : SlotAccess::readWrite;
}

bool tableHasRoom() {
    for (const HandleSlot& slot : slots) {
        if (!slot.inUse) return true;
    }
    return false;
}

DosHandle claimHandle(void* systemHandle, SlotAccess access, unsigned long desired, unsigned long share) {
    for (int i = 0; i < handleSlotCount; ++i) {
        HandleSlot& slot = slots[i];
        if (slot.inUse) continue;
        bool disk = access != SlotAccess::directoryLock && GetFileType(systemHandle) == FILE_TYPE_DISK;
        slot = HandleSlot{true, disk, access, CacheUse::empty, systemHandle, 0, 0, desired, share, false, 0, false, nullptr, 0};
        return static_cast<DosHandle>(firstTableHandle + i);
    }
    return noHandle;
}

namespace {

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

}  // namespace

int setAsideHandlesOn(const char* name) {
    HANDLE target = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return 0;
    FileIdentity wanted{};
    bool known = identityOf(target, &wanted);
    CloseHandle(target);
    if (!known) return 0;
    int count = 0;
    for (HandleSlot& slot : slots) {
        FileIdentity identity{};
        if (!slot.inUse || !slot.disk || !identityOf(slot.system, &identity) || !(identity == wanted)) continue;
        writeHeldBytes(slot);
        rewindReadAhead(slot);
        moveSystemPointer(slot.system, 0, FILE_CURRENT, &slot.position);
        CloseHandle(slot.system);
        slot.system = nullptr;
        if (slot.hold != nullptr) CloseHandle(slot.hold);
        slot.hold = nullptr;
        slot.setAside = true;
        ++count;
    }
    return count;
}

DosError reopenSetAside(const char* name) {
    DosError first = 0;
    for (HandleSlot& slot : slots) {
        if (!slot.inUse || !slot.setAside) continue;
        slot.setAside = false;
        HANDLE system = CreateFileA(name, slot.desired, slot.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A writer that opened the file while the handles were closed keeps the hold
        // of writers from being had again: the handle is opened as it was before the
        // hold, and the writers are no longer held off.
        if (system == INVALID_HANDLE_VALUE && slot.writersHeld && slot.share != slot.sharedBefore) {
            system = CreateFileA(name, slot.desired, slot.sharedBefore, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            slot.share = slot.sharedBefore;
            slot.writersHeld = false;
        }
        DosError result = system == INVALID_HANDLE_VALUE ? dosErrorFromLastError() : 0;
        if (result == 0) {
            slot.system = system;
            result = moveSystemPointer(system, slot.position, FILE_BEGIN, nullptr);
            if (slot.writersHeld && slot.access == SlotAccess::read) {
                slot.hold = ReOpenFile(system, GENERIC_READ, denyWriting, 0);
                if (slot.hold == INVALID_HANDLE_VALUE) slot.hold = nullptr;
                slot.writersHeld = slot.hold != nullptr;
            }
        } else {
            slot = HandleSlot{};  // the handle is gone: its next use is an invalid handle
        }
        if (first == 0) first = result;
    }
    return first;
}

namespace {

// Opens the file of a slot's handle again with another share mode, in place of the
// handle: the caller's position and the handle number stay. A handle with no data
// access keeps the file while neither is open, and takes part in no share mode.
// When the new share mode is refused (another handle's access conflicts with it),
// the handle is opened again as it was and 5 is the answer. 1, with the handle
// untouched, where the file cannot be opened again through it (ReOpenFile).
DosError reopenShared(HandleSlot& slot, DWORD share) {
    if (DosError held = writeHeldBytes(slot)) return held;
    if (DosError rewound = rewindReadAhead(slot)) return rewound;
    int64_t position = 0;
    if (DosError failed = moveSystemPointer(slot.system, 0, FILE_CURRENT, &position)) return failed;
    HANDLE keeper = ReOpenFile(slot.system, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (keeper == INVALID_HANDLE_VALUE) return errInvalidFunction;  // not to be opened again through the handle
    CloseHandle(slot.system);
    HANDLE reopened = ReOpenFile(keeper, slot.desired, share, 0);
    DosError result = 0;
    if (reopened == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        result = code == ERROR_SHARING_VIOLATION ? errAccessDenied : dosErrorFromWin32(code);
        reopened = ReOpenFile(keeper, slot.desired, slot.share, 0);
    } else {
        slot.share = share;
    }
    CloseHandle(keeper);
    if (reopened == INVALID_HANDLE_VALUE) {
        DosError lost = dosErrorFromLastError();
        slot = HandleSlot{};  // the handle is gone: its next use is an invalid handle
        return lost;
    }
    slot.system = reopened;
    if (DosError moved = moveSystemPointer(reopened, position, FILE_BEGIN, nullptr); result == 0) result = moved;
    return result;
}

}  // namespace

DosError holdWritersOf(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (!slot->disk || (slot->access != SlotAccess::read && slot->access != SlotAccess::readWrite)) return errInvalidFunction;
    if (slot->writersHeld) return 0;
    if (slot->access == SlotAccess::read) {
        // A second open that denies writing is had only while no handle is open for
        // writing, and keeps every open for writing out while it is open.
        HANDLE hold = ReOpenFile(slot->system, GENERIC_READ, denyWriting, 0);
        if (hold == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            return code == ERROR_SHARING_VIOLATION ? errAccessDenied : errInvalidFunction;
        }
        slot->hold = hold;
        slot->writersHeld = true;
        return 0;
    }
    DWORD before = slot->share;
    if (DosError failed = reopenShared(*slot, denyWriting)) return failed;
    slot->sharedBefore = before;
    slot->writersHeld = true;
    return 0;
}

DosError releaseWritersOf(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (!slot->writersHeld) return 0;
    slot->writersHeld = false;
    if (slot->hold != nullptr) {
        CloseHandle(slot->hold);
        slot->hold = nullptr;
        return 0;
    }
    if (slot->share == slot->sharedBefore) return 0;
    // Where the file cannot be opened again through the handle (under Wine, once it
    // has been renamed, as the new log is by its replacement), the handle keeps
    // denying writing until it is closed, which the purge does at once.
    DosError result = reopenShared(*slot, slot->sharedBefore);
    return result == errInvalidFunction ? 0 : result;
}

DosError releaseHandle(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    DosError result = writeHeldBytes(*slot);
    if (slot->hold != nullptr) CloseHandle(slot->hold);
    if (!CloseHandle(slot->system) && result == 0) result = dosErrorFromLastError();
    *slot = HandleSlot{};
    return result;
}

DosError handOverHeldBytes(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    return slot ? writeHeldBytes(*slot) : 0;
}

DosError handOverAllHeldBytes() {
    DosError first = 0;
    for (HandleSlot& slot : slots) {
        if (!slot.inUse) continue;
        DosError result = writeHeldBytes(slot);
        if (first == 0) first = result;
    }
    return first;
}

DosError readThroughCache(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    // The common case first: the bytes asked for are all read ahead already. Only a
    // read that passed every test below ever leaves bytes read ahead.
    if (HandleSlot* ahead = slotOf(handle); ahead && ahead->use == CacheUse::readAhead && ahead->end - ahead->start >= count) {
        std::memcpy(buffer, cacheOf(*ahead) + ahead->start, count);
        ahead->start += count;
        *got = count;
        return 0;
    }
    *got = 0;
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::write || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot == nullptr || !slot->disk) {
        DWORD n = 0;
        DosError result = readSystem(system, buffer, count, &n);
        *got = static_cast<uint16_t>(n);
        return result;
    }

    if (DosError held = writeHeldBytes(*slot)) return held;
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned char* cache = cacheOf(*slot);
    uint16_t served = 0;
    while (served < count) {
        if (slot->use == CacheUse::readAhead && slot->start < slot->end) {
            uint32_t take = slot->end - slot->start;
            if (take > static_cast<uint32_t>(count - served)) take = count - served;
            std::memcpy(out + served, cache + slot->start, take);
            slot->start += take;
            served = static_cast<uint16_t>(served + take);
            continue;
        }
        // Used up: ask the system again, so what was appended meanwhile is seen.
        DWORD n = 0;
        DosError result = readSystem(slot->system, cache, handleCacheSize, &n);
        if (result != 0 || n == 0) {
            slot->use = CacheUse::empty;
            slot->start = slot->end = 0;
            if (result != 0 && served == 0) return result;
            break;
        }
        slot->use = CacheUse::readAhead;
        slot->start = 0;
        slot->end = n;
    }
    *got = served;
    return 0;
}

DosError writeThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::read || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot == nullptr || !slot->disk) {
        if (count == 0) return 0;  // a pipe or device has no end to set
        return writeDirect(system, buffer, count, written);
    }

    if (DosError rewound = rewindReadAhead(*slot)) return rewound;
    if (count == 0) {
        // A write of nothing ends the file where the caller stands.
        if (DosError held = writeHeldBytes(*slot)) return held;
        if (!SetEndOfFile(slot->system)) return dosErrorFromLastError();
        return 0;
    }
    if (slot->use == CacheUse::writeBehind && slot->end + count > handleCacheSize) {
        if (DosError held = writeHeldBytes(*slot)) return held;
    }
    std::memcpy(cacheOf(*slot) + slot->end, buffer, count);
    slot->use = CacheUse::writeBehind;
    slot->end += count;
    *written = count;
    return 0;
}

DosError appendThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::read || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot == nullptr || !slot->disk) return writeDirect(system, buffer, count, written);
    if (DosError rewound = rewindReadAhead(*slot)) return rewound;
    if (DosError held = writeHeldBytes(*slot)) return held;
    // Both offsets all ones: the system writes at the end of the file as it stands,
    // in one step, as through a handle open for appending. The file pointer is put
    // after the bytes.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    if (!WriteFile(slot->system, buffer, count, &n, &atEnd)) {
        DWORD code = GetLastError();
        if (code != ERROR_DISK_FULL && code != ERROR_HANDLE_DISK_FULL) return dosErrorFromWin32(code);
    }
    *written = static_cast<uint16_t>(n);
    int64_t end = 0;
    return moveSystemPointer(slot->system, 0, FILE_END, &end);
}

DosError readAheadOf(DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return systemHandleOf(handle) == nullptr ? errInvalidHandle : 0;
    // Bytes given back must still be in the cache: the block before it is gone.
    if (slot->use != CacheUse::readAhead) return 0;
    int64_t place = static_cast<int64_t>(slot->start) + advance;
    if (place < 0 || place > static_cast<int64_t>(slot->end)) return 0;
    slot->start = static_cast<uint32_t>(place);
    *view = DosReadAhead{cacheOf(*slot) + slot->start, slot->end - slot->start};
    return 0;
}

DosError movePointerOf(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    if (origin > seekFromEnd) return errInvalidFunction;
    HandleSlot* slot = slotOf(handle);
    // A pipe, a console or another device has no position.
    if (slot ? !slot->disk : GetFileType(system) != FILE_TYPE_DISK) return errSeek;
    DWORD method = origin == seekFromStart ? FILE_BEGIN : origin == seekFromCurrent ? FILE_CURRENT : FILE_END;
    int64_t unread = 0;
    if (slot) {
        if (DosError held = writeHeldBytes(*slot)) return held;
        if (slot->use == CacheUse::readAhead) unread = slot->end - slot->start;
    }
    // From the current position the caller stands before the unread bytes.
    int64_t reached = 0;
    if (DosError failed = moveSystemPointer(system, method == FILE_CURRENT ? offset - unread : offset, method, &reached)) {
        return failed;
    }
    if (slot) {
        slot->use = CacheUse::empty;
        slot->start = slot->end = 0;
    }
    *position = reached;
    return 0;
}

// The handle table, read-ahead and write-behind. The caches are static, one per
// slot, so reading and writing never allocate; a slot's cache is only touched
// (and so only made resident) once its handle is used.
#include "dos/posix/dos_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos/posix/dos_errors.h"
#include "dos/posix/dos_signals.h"

namespace {

enum class CacheUse : uint8_t { empty, readAhead, writeBehind };

struct HandleSlot {
    bool inUse;
    bool regular;  // a regular file: the only kind that is cached
    SlotAccess access;
    CacheUse use;
    int descriptor;
    uint32_t start;  // read-ahead: next byte to serve
    uint32_t end;    // read-ahead: end of the bytes read; write-behind: bytes held
};

HandleSlot slots[handleSlotCount];
unsigned char caches[handleSlotCount][handleCacheSize];

HandleSlot* slotOf(DosHandle handle) {
    if (handle < firstTableHandle || handle >= firstTableHandle + handleSlotCount) return nullptr;
    HandleSlot& slot = slots[handle - firstTableHandle];
    return slot.inUse ? &slot : nullptr;
}

unsigned char* cacheOf(const HandleSlot& slot) { return caches[&slot - slots]; }

bool keepWaiting() { return errno == EINTR && !interruptPending(); }

// Writes the held bytes; what the disk does not take is dropped.
DosError writeHeldBytes(HandleSlot& slot) {
    if (slot.use != CacheUse::writeBehind) return 0;
    const unsigned char* cache = cacheOf(slot);
    uint32_t done = 0;
    DosError result = 0;
    while (done < slot.end) {
        ssize_t n = write(slot.descriptor, cache + done, slot.end - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && keepWaiting()) continue;
        result = n == 0 ? errDiskWrite : dosErrorFromErrno(errno);
        break;
    }
    slot.use = CacheUse::empty;
    slot.start = slot.end = 0;
    return result;
}

// Gives back the bytes read ahead but not yet served, so the descriptor's offset
// is the caller's position again.
DosError rewindReadAhead(HandleSlot& slot) {
    if (slot.use != CacheUse::readAhead) return 0;
    off_t unread = static_cast<off_t>(slot.end - slot.start);
    slot.use = CacheUse::empty;
    slot.start = slot.end = 0;
    if (unread > 0 && lseek(slot.descriptor, -unread, SEEK_CUR) < 0) return dosErrorFromErrno(errno, ErrnoSite::pointerMove);
    return 0;
}

DosError readDirect(int descriptor, void* buffer, uint16_t count, uint16_t* got) {
    while (true) {
        ssize_t n = read(descriptor, buffer, count);
        if (n >= 0) {
            *got = static_cast<uint16_t>(n);
            return 0;
        }
        if (keepWaiting()) continue;
        if (errno == EINTR) return 0;  // interrupted: the held interrupt ends the run as the service returns
        return dosErrorFromErrno(errno);
    }
}

// A full disk, or the file size limit, is a short write, not a failure.
DosError writeDirect(int descriptor, const void* buffer, uint16_t count, uint16_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = write(descriptor, bytes + done, count - done);
        if (n > 0) {
            done = static_cast<uint16_t>(done + n);
            continue;
        }
        if (n < 0 && keepWaiting()) continue;
        if (n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EINTR || done > 0) break;
        *written = 0;
        return dosErrorFromErrno(errno);
    }
    *written = done;
    return 0;
}

}  // namespace

bool isStandardHandle(DosHandle handle) { return handle <= 2; }
bool isTableHandle(DosHandle handle) { return slotOf(handle) != nullptr; }

int descriptorOf(DosHandle handle) {
    if (isStandardHandle(handle)) return handle;
    HandleSlot* slot = slotOf(handle);
    return slot ? slot->descriptor : -1;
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

DosHandle claimHandle(int descriptor, SlotAccess access) {
    for (int i = 0; i < handleSlotCount; ++i) {
        HandleSlot& slot = slots[i];
        if (slot.inUse) continue;
        struct stat info;
        bool regular = access != SlotAccess::directoryLock && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
        slot = HandleSlot{true, regular, access, CacheUse::empty, descriptor, 0, 0};
        return static_cast<DosHandle>(firstTableHandle + i);
    }
    return noHandle;
}

DosError releaseHandle(DosHandle handle) {
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    DosError result = writeHeldBytes(*slot);
    if (close(slot->descriptor) != 0 && result == 0 && errno != EINTR) result = dosErrorFromErrno(errno);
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
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::write || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot == nullptr || !slot->regular) return readDirect(descriptor, buffer, count, got);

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
        ssize_t n = read(slot->descriptor, cache, handleCacheSize);
        if (n < 0 && keepWaiting()) continue;
        if (n <= 0) {
            slot->use = CacheUse::empty;
            slot->start = slot->end = 0;
            if (n < 0 && served == 0) return dosErrorFromErrno(errno);
            break;
        }
        slot->use = CacheUse::readAhead;
        slot->start = 0;
        slot->end = static_cast<uint32_t>(n);
    }
    *got = served;
    return 0;
}

DosError writeThroughCache(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::read || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot == nullptr || !slot->regular) {
        if (count == 0) return 0;  // a pipe or device has no end to set
        return writeDirect(descriptor, buffer, count, written);
    }

    if (DosError rewound = rewindReadAhead(*slot)) return rewound;
    if (count == 0) {
        // A write of nothing ends the file where the caller stands.
        if (DosError held = writeHeldBytes(*slot)) return held;
        off_t here = lseek(slot->descriptor, 0, SEEK_CUR);
        if (here < 0 || ftruncate(slot->descriptor, here) != 0) return dosErrorFromErrno(errno);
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
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    HandleSlot* slot = slotOf(handle);
    if (slot && (slot->access == SlotAccess::read || slot->access == SlotAccess::directoryLock)) return errAccessDenied;
    if (slot && slot->regular) {
        if (DosError rewound = rewindReadAhead(*slot)) return rewound;
        if (DosError held = writeHeldBytes(*slot)) return held;
    }
    // O_APPEND for this one write: the system finds the end and writes there in one step.
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_APPEND) != 0) return dosErrorFromErrno(errno);
    DosError result = writeDirect(descriptor, buffer, count, written);
    if (fcntl(descriptor, F_SETFL, flags) != 0 && result == 0) result = dosErrorFromErrno(errno);
    return result;
}

DosError readAheadOf(DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    HandleSlot* slot = slotOf(handle);
    if (slot == nullptr) return descriptorOf(handle) < 0 ? errInvalidHandle : 0;
    // Bytes given back must still be in the cache: the block before it is gone.
    if (slot->use != CacheUse::readAhead) return 0;
    int64_t place = static_cast<int64_t>(slot->start) + advance;
    if (place < 0 || place > static_cast<int64_t>(slot->end)) return 0;
    slot->start = static_cast<uint32_t>(place);
    *view = DosReadAhead{cacheOf(*slot) + slot->start, slot->end - slot->start};
    return 0;
}

DosError movePointerOf(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    if (origin > seekFromEnd) return errInvalidFunction;
    int whence = origin == seekFromStart ? SEEK_SET : origin == seekFromCurrent ? SEEK_CUR : SEEK_END;
    HandleSlot* slot = slotOf(handle);
    int64_t unread = 0;
    if (slot) {
        if (DosError held = writeHeldBytes(*slot)) return held;
        if (slot->use == CacheUse::readAhead) unread = slot->end - slot->start;
    }
    // From the current position the caller stands before the unread bytes.
    off_t result = lseek(descriptor, static_cast<off_t>(whence == SEEK_CUR ? offset - unread : offset), whence);
    if (result < 0) return dosErrorFromErrno(errno, ErrnoSite::pointerMove);
    if (slot) {
        slot->use = CacheUse::empty;
        slot->start = slot->end = 0;
    }
    *position = result;
    return 0;
}

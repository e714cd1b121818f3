// The open files, their read-ahead and their write-behind, over the raw calls.
#include "dos/handle_cache.h"

#include <cstring>

namespace {

// A numbered handle's place is the one its number gives; an adopted one is
// looked for.
CachedFile* fileOf(const HandleCache& cache, DosHandle handle) {
    // A handle below 5 wraps to an index far past the table, so the range test on the next line
    // turns it down; handle 7 tries place 2.
    auto index = static_cast<uint32_t>(handle - firstTableHandle);
    // The stored number is compared too, because an adopted handle can sit in any place: the place
    // its number points to may belong to another file.
    if (index < cache.fileCount && cache.files[index].inUse && cache.files[index].handle == handle) {
        return &cache.files[index];
    }
    for (uint16_t i = 0; i < cache.fileCount; ++i) {
        CachedFile& file = cache.files[i];
        if (file.inUse && file.handle == handle) return &file;
    }
    return nullptr;
}

// The file must be an element of cache.files itself, not a copy, since its place in that array is
// what picks the block.
uint8_t* blockOf(const HandleCache& cache, const CachedFile& file) {
    return cache.blocks + static_cast<std::size_t>(&file - cache.files) * cache.blockBytes;
}

// Only the bookkeeping is reset: the bytes stay in the block and the system's pointer is not
// moved. A caller that still needs held or unread bytes accounted for must write or seek as well.
void empty(CachedFile& file) {
    file.use = BlockUse::empty;
    file.start = file.end = 0;
}

// Writes the held bytes; what the disk does not take is dropped.
DosError writeHeld(const HandleCache& cache, CachedFile& file) {
    if (file.use != BlockUse::writeBehind) return 0;
    // The count is taken before the block is marked empty. Marking it first means a failed write
    // is not tried again by the next service, and the bytes themselves are still there for the
    // write below.
    uint32_t count = file.end;
    uint32_t written = 0;
    empty(file);
    if (DosError code = cache.raw->write(file.system, blockOf(cache, file), count, &written)) return code;
    // The program was already told these bytes were written, so a short write can no longer be
    // shown as a smaller count and becomes an error.
    return written < count ? errDiskWrite : 0;
}

// Gives back the bytes read ahead but not yet served, so the system's pointer is
// the caller's position again.
DosError rewindReadAhead(const HandleCache& cache, CachedFile& file) {
    if (file.use != BlockUse::readAhead) return 0;
    int64_t unread = file.end - file.start;
    empty(file);
    int64_t position = 0;
    // With 512 bytes read and 100 of them served, this seeks back 412. The block is already empty
    // by then, so a failed seek leaves no read-ahead behind.
    return unread > 0 ? cache.raw->seek(file.system, -unread, seekFromCurrent, &position) : 0;
}

DosError readDirect(const HandleCache& cache, SystemFile system, void* buffer, uint16_t count, uint16_t* got) {
    if (system == noSystemFile) return errInvalidHandle;
    uint32_t n = 0;
    DosError code = cache.raw->read(system, buffer, count, &n);
    *got = code == 0 ? static_cast<uint16_t>(n) : 0;
    return code;
}

// A failure after some bytes were written is a short write, as a full disk is.
DosError writeDirect(const HandleCache& cache, SystemFile system, const void* buffer, uint16_t count, uint16_t* written,
                     bool atEnd = false) {
    if (system == noSystemFile) return errInvalidHandle;
    uint32_t done = 0;
    DosError code = (atEnd ? cache.raw->append : cache.raw->write)(system, buffer, count, &done);
    *written = static_cast<uint16_t>(done);
    // The code is dropped once some bytes went out, so the caller learns of the failure from
    // *written being less than count.
    return code != 0 && done > 0 ? 0 : code;
}

}  // namespace

// Places are searched from the first, so a freed number is given out again. When the table is
// full, the system file is left open and remains the caller's to close.
DosHandle claimHandle(HandleCache& cache, SystemFile system, FileAccess access) {
    for (uint16_t i = 0; i < cache.fileCount; ++i) {
        CachedFile& file = cache.files[i];
        if (file.inUse) continue;
        bool disk = access != FileAccess::directoryLock && cache.raw->isDisk(system);
        auto handle = static_cast<DosHandle>(firstTableHandle + i);
        file = CachedFile{true, disk, access, BlockUse::empty, handle, system, 0, 0};
        return handle;
    }
    return noHandle;
}

void adoptHandle(HandleCache& cache, DosHandle handle, FileAccess access) {
    // A handle already held keeps its place and its block, so adopting it twice does not make two
    // entries for one number.
    if (access == FileAccess::directoryLock || fileOf(cache, handle) != nullptr) return;
    SystemFile system = cache.raw->unheld(handle);
    if (system == noSystemFile || !cache.raw->isDisk(system)) return;
    // With no place free the function ends without a sign of it; later calls then find no entry
    // and reach the file through unheld.
    for (uint16_t i = 0; i < cache.fileCount; ++i) {
        CachedFile& file = cache.files[i];
        if (file.inUse) continue;
        file = CachedFile{true, true, access, BlockUse::empty, handle, system, 0, 0};
        return;
    }
}

bool tableHasRoom(const HandleCache& cache) {
    for (uint16_t i = 0; i < cache.fileCount; ++i) {
        if (!cache.files[i].inUse) return true;
    }
    return false;
}

bool holdsHandle(const HandleCache& cache, DosHandle handle) { return fileOf(cache, handle) != nullptr; }

bool hasBlock(const HandleCache& cache, DosHandle handle) {
    const CachedFile* file = fileOf(cache, handle);
    return file && file->hasBlock;
}

FileAccess accessOf(const HandleCache& cache, DosHandle handle) {
    const CachedFile* file = fileOf(cache, handle);
    return file ? file->access : FileAccess::readWrite;
}

SystemFile systemFileOf(const HandleCache& cache, DosHandle handle) {
    const CachedFile* file = fileOf(cache, handle);
    return file ? file->system : cache.raw->unheld(handle);
}

DosError readThroughCache(HandleCache& cache, DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    // The common case first: the bytes asked for are all read ahead already. Only a
    // read that passed every test below ever leaves bytes read ahead.
    CachedFile* file = fileOf(cache, handle);
    // A count of 0 also ends here when the block is in read-ahead use, even with nothing left
    // unread.
    if (file && file->use == BlockUse::readAhead && file->end - file->start >= count) {
        std::memcpy(buffer, blockOf(cache, *file) + file->start, count);
        file->start += count;
        *got = count;
        return 0;
    }
    *got = 0;
    if (file == nullptr) return readDirect(cache, cache.raw->unheld(handle), buffer, count, got);
    if (file->access == FileAccess::write || file->access == FileAccess::directoryLock) return errAccessDenied;
    if (!file->hasBlock) return readDirect(cache, file->system, buffer, count, got);

    // Held bytes belong before the place being read, and the system's pointer still stands in
    // front of them, so they must go out before the block is refilled.
    if (DosError held = writeHeld(cache, *file)) return held;
    auto* out = static_cast<uint8_t*>(buffer);
    uint8_t* block = blockOf(cache, *file);
    uint16_t served = 0;
    // With a block of 512, 100 bytes unread and 700 asked for, the rounds copy 100, then 512, then
    // 88, which leaves 424 unread for the next call.
    while (served < count) {
        if (file->use == BlockUse::readAhead && file->start < file->end) {
            uint32_t take = file->end - file->start;
            if (take > static_cast<uint32_t>(count - served)) take = count - served;
            std::memcpy(out + served, block + file->start, take);
            file->start += take;
            served = static_cast<uint16_t>(served + take);
            continue;
        }
        // Used up: the system is asked again, so what was appended meanwhile is seen.
        uint32_t n = 0;
        DosError code = cache.raw->read(file->system, block, cache.blockBytes, &n);
        if (code != 0 || n == 0) {
            // Everything read earlier has been served here, so the system's pointer is already the
            // caller's position and no seek is needed.
            empty(*file);
            // A failure after some bytes were served is returned as a short read with code 0, so
            // that those bytes are not lost to the caller.
            if (code != 0 && served == 0) return code;
            break;
        }
        file->use = BlockUse::readAhead;
        file->start = 0;
        file->end = n;
    }
    *got = served;
    return 0;
}

DosError writeThroughCache(HandleCache& cache, DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    CachedFile* file = fileOf(cache, handle);
    if (file == nullptr) return writeDirect(cache, cache.raw->unheld(handle), buffer, count, written);
    if (file->access == FileAccess::read || file->access == FileAccess::directoryLock) return errAccessDenied;
    if (!file->hasBlock) return writeDirect(cache, file->system, buffer, count, written);

    // The system's pointer is past the unread bytes; without this step the new bytes would land
    // after them instead of at the caller's position.
    if (DosError rewound = rewindReadAhead(cache, *file)) return rewound;
    if (count == 0) {
        // A write of nothing ends the file where the caller stands.
        if (DosError held = writeHeld(cache, *file)) return held;
        // The raw call cuts at the system's pointer, which is the caller's position only now that
        // nothing is unread or held.
        return cache.raw->truncate(file->system);
    }
    // With a block of 512 and 400 held, a write of 112 still fits exactly, while one of 200 sends
    // the 400 out first and is then held alone.
    if (file->use == BlockUse::writeBehind && file->end + count > cache.blockBytes) {
        if (DosError held = writeHeld(cache, *file)) return held;
    }
    // Nothing is held at this point: a count larger than the block also met the test above, so the
    // order of the bytes is kept.
    if (count > cache.blockBytes) return writeDirect(cache, file->system, buffer, count, written);
    // An empty block has end at 0, so the first write starts at its beginning and later ones
    // follow on.
    std::memcpy(blockOf(cache, *file) + file->end, buffer, count);
    file->use = BlockUse::writeBehind;
    file->end += count;
    *written = count;
    return 0;
}

DosError appendThroughCache(HandleCache& cache, DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    CachedFile* file = fileOf(cache, handle);
    if (file == nullptr) return writeDirect(cache, cache.raw->unheld(handle), buffer, count, written, true);
    if (file->access == FileAccess::read || file->access == FileAccess::directoryLock) return errAccessDenied;
    if (file->hasBlock) {
        // At most one of these two steps does anything, as a block is never in both uses. Unread
        // bytes must go because the append leaves the pointer at the end of the file, where they
        // no longer match it.
        if (DosError rewound = rewindReadAhead(cache, *file)) return rewound;
        if (DosError held = writeHeld(cache, *file)) return held;
    }
    return writeDirect(cache, file->system, buffer, count, written, true);
}

DosError movePointerOf(HandleCache& cache, DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    CachedFile* file = fileOf(cache, handle);
    SystemFile system = file ? file->system : cache.raw->unheld(handle);
    if (system == noSystemFile) return errInvalidHandle;
    if (origin > seekFromEnd) return errInvalidFunction;
    int64_t unread = 0;
    if (file) {
        // Done even when only the position is asked for, so that the answer counts the held bytes.
        if (DosError held = writeHeld(cache, *file)) return held;
        if (file->use == BlockUse::readAhead) unread = file->end - file->start;
    }
    // From the current position the caller stands before the unread bytes.
    DosError code = cache.raw->seek(system, origin == seekFromCurrent ? offset - unread : offset, origin, position);
    // If the seek fails, the read-ahead is kept. On success it is dropped, even for a move of 0
    // from the current position. With the pointer at 512 and 412 unread, a move of 10 becomes -402
    // and gives 110, which is 10 past the caller's 100.
    if (code == 0 && file) empty(*file);
    return code;
}

DosError readAheadOf(HandleCache& cache, DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    CachedFile* file = fileOf(cache, handle);
    if (file == nullptr) return cache.raw->unheld(handle) == noSystemFile ? errInvalidHandle : 0;
    // Bytes given back must still be in the block: the block before it is gone.
    if (file->use != BlockUse::readAhead) return 0;
    // Served bytes stay in the block until it is refilled or emptied, so a negative advance can
    // return to them: from 100 of 512, an advance of -30 shows 442 bytes from 70. A place outside
    // the block leaves the caller where it was, with an empty view and code 0.
    int64_t place = static_cast<int64_t>(file->start) + advance;
    if (place < 0 || place > static_cast<int64_t>(file->end)) return 0;
    file->start = static_cast<uint32_t>(place);
    *view = DosReadAhead{blockOf(cache, *file) + file->start, file->end - file->start};
    return 0;
}

DosError handOverHeldBytes(HandleCache& cache, DosHandle handle) {
    CachedFile* file = fileOf(cache, handle);
    return file ? writeHeld(cache, *file) : 0;
}

DosError handOverAllHeldBytes(HandleCache& cache) {
    DosError first = 0;
    for (uint16_t i = 0; i < cache.fileCount; ++i) {
        CachedFile& file = cache.files[i];
        if (!file.inUse) continue;
        DosError code = writeHeld(cache, file);
        // A failure does not stop the loop: the other files still get their bytes written, and the
        // first code is kept.
        if (first == 0) first = code;
    }
    return first;
}

void dropHeldBytes(HandleCache& cache, DosHandle handle) {
    // Read-ahead is left alone, since the system's pointer is already past it.
    if (CachedFile* file = fileOf(cache, handle); file && file->use == BlockUse::writeBehind) empty(*file);
}

DosError releaseHandle(HandleCache& cache, DosHandle handle) {
    CachedFile* file = fileOf(cache, handle);
    if (file == nullptr) {
        SystemFile system = cache.raw->unheld(handle);
        return system == noSystemFile ? errInvalidHandle : cache.raw->close(system);
    }
    DosError held = writeHeld(cache, *file);
    // The system file is copied out before the place is cleared. The place is free and the close
    // is tried even when the held bytes could not be written.
    SystemFile system = file->system;
    *file = CachedFile{};
    DosError closed = cache.raw->close(system);
    return held != 0 ? held : closed;
}

DosError settleHandle(HandleCache& cache, DosHandle handle) {
    CachedFile* file = fileOf(cache, handle);
    if (file == nullptr) return 0;
    DosError held = writeHeld(cache, *file);
    // After held bytes were handed over the block is empty, so this does something only for a file
    // that was reading.
    DosError rewound = rewindReadAhead(cache, *file);
    return held != 0 ? held : rewound;
}

void moveHandle(HandleCache& cache, DosHandle handle, SystemFile system) {
    // The block's state is carried over unchanged, so it should be empty first, as settleHandle
    // leaves it.
    if (CachedFile* file = fileOf(cache, handle)) file->system = system;
}

void forgetHandle(HandleCache& cache, DosHandle handle) {
    // Bytes still held are lost here, because nothing is written before the place is cleared.
    if (CachedFile* file = fileOf(cache, handle)) *file = CachedFile{};
}

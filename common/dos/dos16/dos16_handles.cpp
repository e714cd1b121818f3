// The blocks of the read-ahead and write-behind. They are static, so reading and
// writing never allocate.
#include "dos/dos16/dos16_handles.h"

#include <cstring>

namespace {

// Buffers reads and writes of up to three open disk files, each through one static block of 4096
// bytes. cacheHandle claims an entry after the open, the other calls find it by handle number, and
// cachedClose frees it for another file. Reads, writes, seeks and closes of a handle without an
// entry pass straight to the raw calls. Before a block changes its use, held bytes are written out
// or unread bytes are given back by a backward seek, so one file pointer serves both directions.
enum class BlockUse : uint8_t { empty, readAhead, writeBehind };

struct CachedFile {
    bool inUse;
    CachedAccess access;
    BlockUse use;
    DosHandle handle;
    uint16_t start;  // read-ahead: next byte to serve
    uint16_t end;    // read-ahead: end of the bytes read; write-behind: bytes held
};

const RawFileCalls* raw = &dosRawCalls;
CachedFile files[cachedFileCount];
uint8_t blocks[cachedFileCount][cacheBlockBytes];

// A cleared entry has handle 0, itself a valid DOS handle, so inUse must be tested too.
CachedFile* fileOf(DosHandle handle) {
    for (CachedFile& file : files) {
        if (file.inUse && file.handle == handle) return &file;
    }
    return nullptr;
}

// The entry's index picks its block, so the argument must be an element of files itself, never a
// copy.
uint8_t* blockOf(const CachedFile& file) { return blocks[&file - files]; }

void empty(CachedFile& file) {
    file.use = BlockUse::empty;
    file.start = file.end = 0;
}

DosError writeHeld(CachedFile& file) {
    if (file.use != BlockUse::writeBehind) return 0;
    uint16_t count = file.end;
    uint16_t written = 0;
    // Emptied before the write, so a failed or short write is not repeated later; count was saved
    // first, and the bytes stay in the block.
    empty(file);
    if (DosError code = raw->write(file.handle, blockOf(file), count, &written)) return code;
    return written < count ? errDiskWrite : 0;
}

// Gives back the bytes read ahead but not served, so the file pointer is the
// caller's position again.
DosError rewindReadAhead(CachedFile& file) {
    if (file.use != BlockUse::readAhead) return 0;
    // With start 100 and end 4096, 3996 bytes are unread and the pointer moves back by that many.
    int64_t unread = file.end - file.start;
    empty(file);
    int64_t position = 0;
    return unread > 0 ? raw->seek(file.handle, -unread, seekFromCurrent, &position) : 0;
}

}  // namespace

// Only the address is kept, so the table passed must outlive its use here.
void useRawCalls(const RawFileCalls& calls) { raw = &calls; }

void cacheHandle(DosHandle handle, CachedAccess access) {
    if (fileOf(handle) != nullptr || !raw->isDisk(handle)) return;
    for (CachedFile& file : files) {
        if (file.inUse) continue;
        file = CachedFile{true, access, BlockUse::empty, handle, 0, 0};
        return;
    }
}

DosError cachedRead(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    *got = 0;
    CachedFile* file = fileOf(handle);
    if (file == nullptr) return raw->read(handle, buffer, count, got);
    if (file->access == CachedAccess::write) return errAccessDenied;
    // Held bytes must reach the file before the block is refilled, and the file pointer must stand
    // after them.
    if (DosError held = writeHeld(*file)) return held;
    auto* out = static_cast<uint8_t*>(buffer);
    uint16_t served = 0;
    while (served < count) {
        if (file->use == BlockUse::readAhead && file->start < file->end) {
            uint16_t take = static_cast<uint16_t>(file->end - file->start);
            if (take > count - served) take = static_cast<uint16_t>(count - served);
            std::memcpy(out + served, blockOf(*file) + file->start, take);
            file->start = static_cast<uint16_t>(file->start + take);
            served = static_cast<uint16_t>(served + take);
            continue;
        }
        // Used up: the file is read again, so what was appended meanwhile is seen.
        uint16_t n = 0;
        DosError code = raw->read(handle, blockOf(*file), cacheBlockBytes, &n);
        if (code != 0 || n == 0) {
            empty(*file);
            // A failure after some bytes were served returns 0 with those bytes; the code is
            // returned only when nothing was served.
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

DosError cachedWrite(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    CachedFile* file = fileOf(handle);
    if (file == nullptr) {
        if (count == 0) return raw->truncate(handle);
        return raw->write(handle, buffer, count, written);
    }
    if (file->access == CachedAccess::read) return errAccessDenied;
    if (DosError rewound = rewindReadAhead(*file)) return rewound;
    if (count == 0) {
        // The file is cut at its pointer, so held bytes go out first to bring the pointer to the
        // caller's position.
        if (DosError held = writeHeld(*file)) return held;
        return raw->truncate(handle);
    }
    // With 4000 bytes held, 200 more would make 4200, so the 4000 are written and the 200 start
    // the block anew; a sum of exactly 4096 still fits.
    if (file->use == BlockUse::writeBehind && file->end + count > cacheBlockBytes) {
        if (DosError held = writeHeld(*file)) return held;
    }
    // Anything held has gone out above, as the sum was too large as well, so the bytes keep their
    // order in the file.
    if (count > cacheBlockBytes) return raw->write(handle, buffer, count, written);
    std::memcpy(blockOf(*file) + file->end, buffer, count);
    file->use = BlockUse::writeBehind;
    file->end = static_cast<uint16_t>(file->end + count);
    *written = count;
    return 0;
}

DosError cachedSeek(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    CachedFile* file = fileOf(handle);
    int64_t unread = 0;
    if (file != nullptr) {
        if (DosError held = writeHeld(*file)) return held;
        if (file->use == BlockUse::readAhead) unread = file->end - file->start;
    }
    // From the current position the caller stands before the unread bytes.
    DosError code = raw->seek(handle, origin == seekFromCurrent ? offset - unread : offset, origin, position);
    // A failed seek keeps the read-ahead, which still matches the unmoved pointer.
    if (code == 0 && file != nullptr) empty(*file);
    return code;
}

DosError cachedLook(DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    CachedFile* file = fileOf(handle);
    // Bytes given back must still be in the block: the block before it is gone.
    if (file == nullptr || file->use != BlockUse::readAhead) return 0;
    int32_t place = file->start + advance;
    // A place equal to end is allowed and gives a view of length 0; one outside the block leaves
    // start unchanged and the view null.
    if (place < 0 || place > file->end) return 0;
    file->start = static_cast<uint16_t>(place);
    *view = DosReadAhead{blockOf(*file) + file->start, static_cast<uint32_t>(file->end - file->start)};
    return 0;
}

DosError handOverHeld(DosHandle handle) {
    CachedFile* file = fileOf(handle);
    return file ? writeHeld(*file) : 0;
}

DosError handOverAllHeld() {
    DosError first = 0;
    for (CachedFile& file : files) {
        if (!file.inUse) continue;
        DosError code = writeHeld(file);
        // A failure does not stop the loop, so the other files still get their bytes.
        if (first == 0) first = code;
    }
    return first;
}

void dropHeld(DosHandle handle) {
    // Read-ahead is left alone: its unread count is needed to work out the caller's position.
    if (CachedFile* file = fileOf(handle); file && file->use == BlockUse::writeBehind) empty(*file);
}

DosError cachedClose(DosHandle handle) {
    CachedFile* file = fileOf(handle);
    DosError held = file ? writeHeld(*file) : 0;
    if (file) *file = CachedFile{};
    // Closed even when the held bytes failed, so the handle is not leaked; that earlier failure
    // wins over the close's own.
    DosError closed = raw->close(handle);
    return held != 0 ? held : closed;
}

// The open files of a service table, and the read-ahead and write-behind of the
// disk files among them: written once, over a small table of raw calls that each
// platform supplies (RawFileCalls), so the buffering lies above the system's own
// calls and holds nothing of any one system.
//
// Each file the cache holds has a block. It holds either bytes read ahead of the
// caller (the system's file pointer is then past them) or bytes held back from
// the system (the pointer is then before them), never both, so the position the
// caller sees is always the system's pointer less what is unread, or plus what is
// held. Reads are served from the block, which is filled a block at a time;
// written bytes are held in it and handed to the file a block at a time, before
// any move of the file pointer, at the close, and whenever the table asks (before
// every service by name, and at the end of the run). A handle without a block (a
// device or a pipe, a directory lock, or on DOS a file beyond the few) goes
// straight to the raw calls.
//
// A table either lets the cache number its handles (claimHandle: 5 and up, one a
// file, so the standard handles 0 to 2 and the reserved 3 and 4 are never given
// out) or keeps the numbers its system gives (adoptHandle: DOS's own handles).
#pragma once

#include <cstdint>

#include "dos/dos.h"

// The system's own handle of an open file: a descriptor, a HANDLE, a DOS handle.
using SystemFile = intptr_t;
inline constexpr SystemFile noSystemFile = -1;

struct RawFileCalls {
    // One read of the system. A short read is not a failure; 0 bytes is the end.
    DosError (*read)(SystemFile file, void* buffer, uint32_t count, uint32_t* got);
    // Writes the bytes, in as many calls as the system takes. A full disk (or the
    // file size limit) is a short write: 0, with fewer bytes written. Another
    // failure gives its code, with *written the bytes written before it. A write
    // of no bytes does what the system does with one (DOS ends a file there).
    DosError (*write)(SystemFile file, const void* buffer, uint32_t count, uint32_t* written);
    // Writes the bytes at the end of the file as it stands at that moment, in one
    // step, as write does them; the file pointer is after them then.
    DosError (*append)(SystemFile file, const void* buffer, uint32_t count, uint32_t* written);
    DosError (*seek)(SystemFile file, int64_t offset, uint8_t origin, int64_t* position);
    // Ends the file at its file pointer.
    DosError (*truncate)(SystemFile file);
    DosError (*close)(SystemFile file);
    // A file on a disk, rather than a device or a pipe: only such a file gets a block.
    bool (*isDisk)(SystemFile file);
    // The system's file behind a handle the cache does not hold: a standard handle
    // (and, where the system numbers the handles, every open one), or noSystemFile
    // for a handle that is not open.
    SystemFile (*unheld)(DosHandle handle);
};

// How a handle was opened. A directory lock is neither read nor written.
enum class FileAccess : uint8_t { read, write, readWrite, directoryLock };

enum class BlockUse : uint8_t { empty, readAhead, writeBehind };

struct CachedFile {
    bool inUse;
    bool hasBlock;  // a disk file, read ahead and held back
    FileAccess access;
    BlockUse use;
    DosHandle handle;
    SystemFile system;
    uint32_t start;  // read-ahead: next byte to serve
    uint32_t end;    // read-ahead: end of the bytes read; write-behind: bytes held
};

// A table's open files: fileCount of them, each with its block of blockBytes,
// the blocks one after the other at `blocks`. The storage is the table's own and
// static, so reading and writing never allocate; a block is only touched (and so
// only made resident) once its file is used.
struct HandleCache {
    const RawFileCalls* raw;
    CachedFile* files;
    uint8_t* blocks;
    uint16_t fileCount;
    uint32_t blockBytes;
};

// The first handle claimHandle gives.
inline constexpr DosHandle firstTableHandle = 5;

// Takes a free place for an open system file and numbers it; a disk file (that
// is no directory lock) gets its block. noHandle when the table is full.
DosHandle claimHandle(HandleCache& cache, SystemFile system, FileAccess access);
// A handle the system numbered (DOS's): a disk file gets a place with a block
// when one is free; any other handle is served by the raw calls alone.
void adoptHandle(HandleCache& cache, DosHandle handle, FileAccess access);
bool tableHasRoom(const HandleCache& cache);

bool holdsHandle(const HandleCache& cache, DosHandle handle);
// A disk file the cache holds, with its block.
bool hasBlock(const HandleCache& cache, DosHandle handle);
// readWrite for a handle the cache does not hold.
FileAccess accessOf(const HandleCache& cache, DosHandle handle);
// The system's file behind a handle, noSystemFile for one that is not open.
SystemFile systemFileOf(const HandleCache& cache, DosHandle handle);

// The services of open files, through the blocks. A write of 0 bytes ends a
// disk file where the caller stands.
DosError readThroughCache(HandleCache& cache, DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
DosError writeThroughCache(HandleCache& cache, DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
// Writes at the file's end as it stands (RawFileCalls::append), once what the
// handle holds back has gone first.
DosError appendThroughCache(HandleCache& cache, DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
DosError movePointerOf(HandleCache& cache, DosHandle handle, int64_t offset, uint8_t origin, int64_t* position);
// The read-ahead seen directly: the caller's place moved by advance, then the
// unread bytes shown (see DosServices::readAhead).
DosError readAheadOf(HandleCache& cache, DosHandle handle, int32_t advance, DosReadAhead* view);

// Hands held-back bytes to the system: 0, or 101 when the disk took fewer, or
// the failure. What could not be written is dropped either way.
DosError handOverHeldBytes(HandleCache& cache, DosHandle handle);
DosError handOverAllHeldBytes(HandleCache& cache);
// Forgets what the handle holds back, for a file about to be erased.
void dropHeldBytes(HandleCache& cache, DosHandle handle);

// Hands over what the handle holds back, closes its system file and frees its
// place; the first failure is returned.
DosError releaseHandle(HandleCache& cache, DosHandle handle);

// For a table that must close a held file and open it again (Windows, to replace
// a file its own handles hold): settleHandle hands the held bytes over and gives
// the read-ahead back, so the system's pointer is the caller's position;
// moveHandle puts the handle on another system file (noSystemFile meanwhile);
// forgetHandle frees its place without closing anything.
DosError settleHandle(HandleCache& cache, DosHandle handle);
void moveHandle(HandleCache& cache, DosHandle handle, SystemFile system);
void forgetHandle(HandleCache& cache, DosHandle handle);

// The services that are the cache's alone, the same in every table: each runs in
// the table's own ServiceScope (which holds a console interrupt until the service
// has ended), on the table's open files.
template <typename ServiceScope, HandleCache& files>
struct CacheServices {
    static DosError readFile(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
        ServiceScope scope;
        return readThroughCache(files, handle, buffer, count, got);
    }
    static DosError writeFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
        ServiceScope scope;
        return writeThroughCache(files, handle, buffer, count, written);
    }
    static DosError appendToFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
        ServiceScope scope;
        return appendThroughCache(files, handle, buffer, count, written);
    }
    static DosError movePointer(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
        ServiceScope scope;
        return movePointerOf(files, handle, offset, origin, position);
    }
    static DosError readAhead(DosHandle handle, int32_t advance, DosReadAhead* view) {
        ServiceScope scope;
        return readAheadOf(files, handle, advance, view);
    }
};

// A service that works by name: it runs in the table's own ServiceScope, and every
// byte held back for any handle goes to the system first, so that what a program
// wrote is what the name leads to, for this process and for every other. A
// service that opens sets its handle to noHandle until it has one. held is the
// failure of the hand-over, which the service returns at once.
template <typename ServiceScope>
struct ServiceByName {
    ServiceScope scope;
    DosError held;
    explicit ServiceByName(HandleCache& files) : held(handOverAllHeldBytes(files)) {}
    ServiceByName(HandleCache& files, DosHandle* handle) : held((*handle = noHandle, handOverAllHeldBytes(files))) {}
};

// openFile's frame: a service by name whose access-and-sharing byte is taken
// apart. refused is 12 for a byte that no open takes, else the hand-over's failure.
template <typename ServiceScope>
struct OpenByName : ServiceByName<ServiceScope> {
    OpenMode mode;
    DosError refused;
    OpenByName(HandleCache& files, uint8_t accessMode, DosHandle* handle)
        : ServiceByName<ServiceScope>(files, handle),
          mode{},
          refused(decodeOpenMode(accessMode, mode) ? this->held : errInvalidAccessCode) {}
};

// The raw calls of open files, each one INT 21h call, and the table's open files.
#include "dos/dos16/dos16_raw.h"

#include "dos/dos16/dos16_calls.h"

namespace {

constexpr uint16_t cachedFileCount = 3;
constexpr uint32_t cacheBlockBytes = 4096;

DosHandle handleOf(SystemFile file) { return static_cast<DosHandle>(file); }

// Counts fit DOS's 16 bits: the cache asks at most a block, a caller at most 65535 bytes.
DosError rawRead(SystemFile file, void* buffer, uint32_t count, uint32_t* got) {
    DosRegisters r{0x3F00, handleOf(file), static_cast<uint16_t>(count), offsetOf(buffer), 0, 0};
    DosError code = dosCall(r);
    *got = code == 0 ? r.ax : 0;
    return code;
}

// DOS itself writes what the disk takes and tells how much; a write of no bytes
// ends a file at its pointer.
DosError rawWrite(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    DosRegisters r{0x4000, handleOf(file), static_cast<uint16_t>(count), offsetOf(buffer), 0, 0};
    DosError code = dosCall(r);
    *written = code == 0 ? r.ax : 0;
    return code;
}

// DOS moves by a 32-bit offset: from the start an unsigned one, otherwise signed.
DosError rawSeek(SystemFile file, int64_t offset, uint8_t origin, int64_t* position) {
    bool fits = origin == seekFromStart ? offset >= 0 && offset <= 0xFFFFFFFFLL
                                        : offset >= -0x80000000LL && offset <= 0x7FFFFFFFLL;
    if (origin > seekFromEnd || !fits) return errInvalidFunction;
    auto bits = static_cast<uint32_t>(offset);
    DosRegisters r{static_cast<uint16_t>(0x4200 | origin), handleOf(file), static_cast<uint16_t>(bits >> 16),
                   static_cast<uint16_t>(bits), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *position = static_cast<int64_t>(static_cast<uint32_t>(r.dx) << 16 | r.ax);
    return 0;
}

DosError rawTruncate(SystemFile file) {
    DosRegisters r{0x4000, handleOf(file), 0, 0, 0, 0};
    return dosCall(r);
}

DosError rawClose(SystemFile file) {
    DosRegisters r{0x3E00, handleOf(file), 0, 0, 0, 0};
    return dosCall(r);
}

// No other program writes while one runs: the end found is the end written at.
DosError rawAppend(SystemFile file, const void* buffer, uint32_t count, uint32_t* written) {
    *written = 0;
    int64_t end = 0;
    if (DosError code = rawSeek(file, 0, seekFromEnd, &end)) return code;
    return rawWrite(file, buffer, count, written);
}

bool rawIsDisk(SystemFile file) {
    DosRegisters r{0x4400, handleOf(file), 0, 0, 0, 0};
    return dosCall(r) == 0 && (r.dx & deviceIsCharacter) == 0;
}

// Every handle is DOS's own.
SystemFile dosHandle(DosHandle handle) { return handle; }

CachedFile files[cachedFileCount];
uint8_t blocks[cachedFileCount][cacheBlockBytes];

}  // namespace

const RawFileCalls dosRawCalls = {rawRead, rawWrite, rawAppend, rawSeek, rawTruncate, rawClose, rawIsDisk, dosHandle};

HandleCache openFiles = {&dosRawCalls, files, &blocks[0][0], cachedFileCount, cacheBlockBytes};

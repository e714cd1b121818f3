// The raw calls of open files, each one INT 21h call.
#include "dos/dos16/dos16_raw.h"

#include "dos/dos16/dos16_calls.h"

namespace {

DosError rawRead(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosRegisters r{0x3F00, handle, count, offsetOf(buffer), 0, 0};
    DosError code = dosCall(r);
    *got = code == 0 ? r.ax : 0;
    return code;
}

DosError rawWrite(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    DosRegisters r{0x4000, handle, count, offsetOf(buffer), 0, 0};
    DosError code = dosCall(r);
    *written = code == 0 ? r.ax : 0;
    return code;
}

// DOS moves by a 32-bit offset: from the start an unsigned one, otherwise signed.
DosError rawSeek(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    bool fits = origin == seekFromStart ? offset >= 0 && offset <= 0xFFFFFFFFLL
                                        : offset >= -0x80000000LL && offset <= 0x7FFFFFFFLL;
    if (origin > seekFromEnd || !fits) return errInvalidFunction;
    auto bits = static_cast<uint32_t>(offset);
    DosRegisters r{static_cast<uint16_t>(0x4200 | origin), handle, static_cast<uint16_t>(bits >> 16),
                   static_cast<uint16_t>(bits), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *position = static_cast<int64_t>(static_cast<uint32_t>(r.dx) << 16 | r.ax);
    return 0;
}

DosError rawTruncate(DosHandle handle) {
    DosRegisters r{0x4000, handle, 0, 0, 0, 0};
    return dosCall(r);
}

DosError rawClose(DosHandle handle) {
    DosRegisters r{0x3E00, handle, 0, 0, 0, 0};
    return dosCall(r);
}

bool rawIsDisk(DosHandle handle) {
    DosRegisters r{0x4400, handle, 0, 0, 0, 0};
    return dosCall(r) == 0 && (r.dx & deviceIsCharacter) == 0;
}

}  // namespace

const RawFileCalls dosRawCalls = {rawRead, rawWrite, rawSeek, rawTruncate, rawClose, rawIsDisk};

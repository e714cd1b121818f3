// The standard driver: files opened by name in the compatibility sharing mode, or
// the standard input and output when the name is empty.
#include <cstring>

#include "runtime/runtime.h"
#include "text/text_end.h"
#include "text/textfile.h"

namespace {

// Serves files opened by name, or handles 0 and 1 when the name is empty. assignText installs
// standardOpen alone, which fills in the other slots once it has a handle. For output, deviceInfo
// decides between a character device, drained at each line end, and a disk file, drained when its
// buffer fills or it closes and checked for short writes. Append requests end up as modeOutput.
uint16_t standardFill(TextFile& f) {
    uint16_t got = 0;
    uint16_t code = dos->readFile(f.handle, f.bufferPtr, f.bufferSize, &got);
    f.bufferPos = 0;
    f.bufferEnd = code != 0 ? 0 : got;
    return code;
}

uint16_t drain(TextFile& f, bool counted) {
    uint16_t n = f.bufferPos;
    // Reset before the write, so bytes of a failed write are dropped, not sent again.
    f.bufferPos = 0;
    uint16_t written = 0;
    if (uint16_t code = dos->writeFile(f.handle, f.bufferPtr, n, &written)) return code;
    return counted && written < n ? errDiskWrite : 0;
}

// Disk files: a full disk shows as fewer bytes written.
uint16_t countedDrain(TextFile& f) { return drain(f, true); }
// Devices: every line goes out at once.
uint16_t plainDrain(TextFile& f) { return drain(f, false); }

uint16_t standardClose(TextFile& f) {
    if (f.handle <= 4) return 0;  // the standard handles stay open
    uint16_t commitCode = commitIfDurable(f);
    uint16_t closeCode = dos->closeFile(f.handle);
    return commitCode != 0 ? commitCode : closeCode;
}

// An open that fails after the file was opened gives its handle back.
uint16_t releaseAfterFailure(TextFile& f, uint16_t code) {
    // openAs marks the file closed after a failure, so no closeOp would come later to release this
    // handle.
    if (f.handle > 4) dos->closeFile(f.handle);
    return code;
}

uint16_t standardOpen(TextFile& f) {
    bool reading = f.mode == modeInput;
    f.handle = reading ? 0 : 1;
    if (f.name[0] != 0 || f.nameTooLong) {
        if (f.nameTooLong) return errPathNotFound;
        DosHandle handle = noHandle;
        uint8_t own = f.noLink ? openNoLink : 0;
        uint16_t code = reading             ? dos->openFile(f.name, static_cast<uint8_t>(0x00 | own), &handle)
                        : f.mode == modeOutput ? createOutput(f, &handle)
                                               : dos->openFile(f.name, static_cast<uint8_t>(0x02 | own), &handle);
        if (code != 0) return code;
        f.handle = handle;
    }
    f.closeOp = standardClose;
    if (reading) {
        f.transferOp = standardFill;
        f.flushOp = nullptr;
        f.linesAhead = true;
        return 0;
    }
    uint16_t info = 0;
    if (uint16_t code = dos->deviceInfo(f.handle, &info)) return releaseAfterFailure(f, code);
    if (info & deviceIsCharacter) {
        f.transferOp = plainDrain;
        // The same drain serves both slots: a full buffer through transferOp, a line end through
        // flushOp.
        f.flushOp = plainDrain;
    } else {
        f.transferOp = countedDrain;
        // Without a flush, writeLine may copy short lines straight into the buffer.
        f.flushOp = nullptr;
        if (f.mode == modeInOut) {
            if (uint16_t code = seekTextEnd(f.handle)) return releaseAfterFailure(f, code);
        }
    }
    f.mode = modeOutput;
    return 0;
}

}  // namespace

void assignText(TextFile& f, std::string_view name) {
    std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    f.handle = 0;
    f.mode = modeClosed;
    f.bufferSize = textBufferSize;
    f.bufferPos = 0;
    f.bufferEnd = 0;
    f.bufferPtr = f.buffer;
    f.openOp = standardOpen;
    f.transferOp = nullptr;
    f.flushOp = nullptr;
    f.closeOp = nullptr;
    std::size_t n = name.size() < textNameCapacity ? name.size() : textNameCapacity;
    std::memcpy(f.name, name.data(), n);
    f.name[n] = 0;
    // Clears the role, the link refusal and the other additions, so those are set after binding,
    // not before.
    bindAdditions(f, name.size() > textNameCapacity, textNameCapacity);
}

// Only the pointer is kept, so the text must live as long as failures may name it.
void describeFile(TextFile& f, const char* role) { f.role = role; }

// Takes effect at the next open, where standardOpen adds openNoLink to the access byte.
void refuseLinks(TextFile& f) { f.noLink = true; }

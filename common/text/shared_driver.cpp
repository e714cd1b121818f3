// The shared-access driver and its thin DOS service layer.
#include <cstring>

#include "runtime/runtime.h"
#include "text/shared.h"
#include "text/text_end.h"

// Binds text records to files opened with explicit DOS sharing bytes. assignShared installs only
// sharedOpen, which then picks the transfer, flush and close slots by the requested mode. Opens by
// name take the name from the one nameBuffer and the access byte from defaultOpenMode, both shared
// by all files of this driver. A failed open or create yields noHandle and leaves its code in
// lastDosError, which sharedOpen returns as its result.
uint16_t lastDosError = 0;

namespace {

// The name handed to DOS: 64 characters and the terminator, with a spare byte.
char nameBuffer[66];

struct ShareBytes {
    uint8_t dos3;
    uint8_t dos2;  // DOS before 3 has no sharing: the byte carries the access alone
};
// By code: read denying write, write exclusive, read and write in compatibility
// sharing, read denying nothing, write denying nothing.
constexpr ShareBytes shareBytes[writeDenyNone + 1] = {{0x20, 0x00}, {0x11, 0x01}, {0x02, 0x02}, {0x40, 0x00}, {0x41, 0x01}};

}  // namespace

DosHandle openByName(const char* name, uint8_t accessMode) {
    lastDosError = 0;
    DosHandle handle = noHandle;
    if (DosError code = dos->openFile(name, accessMode, &handle)) {
        lastDosError = code;
        return noHandle;
    }
    return handle;
}

DosHandle createByName(TextFile& f) {
    lastDosError = 0;
    DosHandle handle = noHandle;
    if (DosError code = createOutput(f, &handle)) {
        lastDosError = code;
        return noHandle;
    }
    return handle;
}

DosError readBlock(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    return dos->readFile(handle, buffer, count, got);
}

DosError writeBlock(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    return dos->writeFile(handle, buffer, count, written);
}

DosError closeHandle(DosHandle handle) { return dos->closeFile(handle); }

void setShareMode(uint8_t code) {
    DosVersion version = dos->getVersion();
    if (code > writeDenyNone) return;
    // Code 3, for example, gives 0x40 from DOS 3 on and 0x00 before it.
    defaultOpenMode = version.major >= 3 ? shareBytes[code].dos3 : shareBytes[code].dos2;
}

void assignShared(TextFile& f, std::string_view name) {
    std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    f.handle = noHandle;
    f.mode = modeClosed;
    f.bufferSize = textBufferSize;
    f.bufferPtr = f.buffer;
    f.openOp = sharedOpen;
    std::size_t n = name.size() < sharedNameCapacity ? name.size() : sharedNameCapacity;
    std::memcpy(nameBuffer, name.data(), n);
    nameBuffer[n] = 0;
    std::memcpy(f.name, nameBuffer, sharedNameCapacity + 1);
    // The name was cut to 64 characters above, so the flag is what makes sharedOpen refuse a
    // 70-character name instead of opening its first 64.
    bindAdditions(f, name.size() > sharedNameCapacity, sharedNameCapacity);
}

uint16_t sharedOpen(TextFile& f) {
    f.closeOp = sharedClose;
    f.flushOp = sharedFlush;
    std::strncpy(nameBuffer, f.name, sizeof nameBuffer - 1);
    nameBuffer[sizeof nameBuffer - 1] = 0;
    uint16_t result = 0;
    if (f.nameTooLong) {
        f.handle = noHandle;
        lastDosError = errPathNotFound;
    } else if (f.mode == modeInput) {
        setShareMode(inputShareCode);
        f.handle = openByName(nameBuffer, defaultOpenMode);
        f.transferOp = sharedRead;
        f.linesAhead = true;  // its flush does nothing
    } else if (f.mode == modeOutput) {
        f.handle = createByName(f);
        f.transferOp = sharedWrite;
    } else {
        // Appending needs reading as well as writing: seekTextEnd reads the last block to look for
        // a Ctrl-Z.
        setShareMode(appendShareCode);
        f.handle = openByName(nameBuffer, defaultOpenMode);
        if (f.handle == noHandle) {
            // createByName resets lastDosError, so the result tells of the create, not of the open
            // that failed before it.
            f.handle = createByName(f);
        } else if (DosError code = seekTextEnd(f.handle)) {
            closeHandle(f.handle);
            f.handle = noHandle;
            // Stored after the handle is given up, so the check below reports a failed seek just
            // like a failed open.
            lastDosError = code;
        }
        // modeInOut is only a request; writeText and closeText accept modeOutput alone for
        // writing.
        f.mode = modeOutput;
        f.transferOp = sharedWrite;
    }
    f.bufferPos = 0;
    f.bufferEnd = 0;
    if (f.handle == noHandle) result = lastDosError;
    // Puts defaultOpenMode back to compatibility sharing, on success and failure alike, so this
    // open's sharing does not linger.
    setShareMode(readWriteCompat);
    return result;
}

uint16_t sharedRead(TextFile& f) {
    uint16_t got = 0;
    DosError code = readBlock(f.handle, f.bufferPtr, f.bufferSize, &got);
    f.bufferPos = 0;
    // After a failed read the buffer counts as empty, so no stale bytes are taken for data.
    f.bufferEnd = code != 0 ? 0 : got;
    return code;
}

// A refused or short transfer is reported, so a full disk never passes for a
// complete file.
uint16_t sharedWrite(TextFile& f) {
    uint16_t n = f.bufferPos;
    uint16_t written = 0;
    DosError code = writeBlock(f.handle, f.bufferPtr, n, &written);
    f.bufferPos = 0;
    f.bufferEnd = 0;
    if (code != 0) return code;
    // With 128 bytes to write and 100 written, this gives errDiskWrite although DOS returned no
    // error.
    return written < n ? errDiskWrite : 0;
}

uint16_t sharedFlush(TextFile&) { return 0; }

uint16_t sharedClose(TextFile& f) {
    // The commit needs the handle still open; the close follows even when the commit fails, and
    // the commit's code is the one returned.
    DosError commitCode = commitIfDurable(f);
    DosError closeCode = closeHandle(f.handle);
    f.bufferPos = 0;
    f.bufferEnd = 0;
    setShareMode(readWriteCompat);
    return commitCode != 0 ? commitCode : closeCode;
}

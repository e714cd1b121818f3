// The byte file's bind, open, size and close.
#include "bytefile.h"

#include <cstring>

#include "runtime/runtime.h"

namespace {

// The access-and-sharing byte of reading with no sharing restriction: the file is
// only measured, so a read-only file opens like any other and nothing can ever be
// written to it.
constexpr uint8_t readDenyNoneByte = 0x40;

// The upload's failures, noted for the sysop's account of the stop; the first of
// a statement is kept.
void fail(const ByteFile& f, const char* action, uint16_t code) {
    bool standardInput = f.name[0] == 0;
    failFileOperation(code, action, standardInput ? "the upload on the standard input" : "the upload", f.name,
                      f.nameTooLong ? textNameCapacity : 0);
}

// The standard input is measured only when it is a disk file, as every other
// input must be: a terminal, a pipe or a device such as the null device (the
// standard input under cron or a service manager) has no size to answer with, and
// an answer of 0 for it would be taken for an upload of nothing.
bool standardInputIsAFile(const ByteFile& f) {
    uint16_t info = 0;
    if (uint16_t code = dos->deviceInfo(0, &info)) {
        fail(f, "open", code);
        return false;
    }
    if ((info & deviceIsCharacter) == 0) return true;
    failFileOperation(errAccessDenied, "open", "the upload on the standard input", "");
    noteStopText("the upload on the standard input is no disk file (a terminal, a pipe, or a device such as the "
                 "null device, as under cron or a service manager), so it has no size to answer with: give the "
                 "uploaded file as the second argument");
    return false;
}

}  // namespace

void bindByteFile(ByteFile& f, std::string_view name) {
    std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    f.handle = 0;
    f.mode = modeClosed;
    std::size_t n = name.size() < textNameCapacity ? name.size() : textNameCapacity;
    std::memcpy(f.name, name.data(), n);
    f.name[n] = 0;
    f.nameTooLong = name.size() > textNameCapacity;
}

void openByteFile(ByteFile& f) {
    if (f.mode == modeInOut) {
        closeByteFile(f);
        if (ioStatus != 0) return;
    } else if (f.mode != modeClosed) {
        fail(f, "open", errFileNotBound);
        return;
    }
    DosHandle handle = 0;  // an empty name measures the standard input
    if (f.nameTooLong) {
        fail(f, "open", errPathNotFound);
        return;
    }
    if (f.name[0] != 0) {
        if (uint16_t code = dos->openFile(f.name, readDenyNoneByte, &handle)) {
            fail(f, "open", code);
            return;
        }
    } else if (!standardInputIsAFile(f)) {
        return;
    }
    f.handle = handle;
    f.mode = modeInOut;
}

// Measured by moving the file pointer, without reading: to the end and back to
// where it stood. A handle that cannot be positioned (a terminal or a pipe on the
// standard input) refuses the move with 156, the seek error; that code goes to
// ioStatus, since such a handle has no size to write.
int64_t byteFileSize(ByteFile& f) {
    if (f.mode != modeInOut) {
        fail(f, "measure", errFileNotOpen);
        return 0;
    }
    int64_t position = 0;
    int64_t end = 0;
    int64_t back = 0;
    uint16_t code = dos->movePointer(f.handle, 0, seekFromCurrent, &position);
    if (code == 0) code = dos->movePointer(f.handle, 0, seekFromEnd, &end);
    if (code == 0) code = dos->movePointer(f.handle, position, seekFromStart, &back);
    if (code != 0) {
        fail(f, "measure", code);
        return 0;
    }
    return end;
}

void closeByteFile(ByteFile& f) {
    if (f.mode != modeInOut) {
        fail(f, "close", errFileNotOpen);
        return;
    }
    // The process's standard handles stay open.
    uint16_t code = f.handle > 4 ? dos->closeFile(f.handle) : 0;
    f.mode = modeClosed;
    fail(f, "close", code);
}

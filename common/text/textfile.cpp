// The generic text operations. They work only on the record's buffer and call the
// driver's slots to fill, drain, flush, open and close, so they read and write
// alike whatever driver the file is bound to.
#include "text/textfile.h"

#include <cstring>

#include "runtime/runtime.h"
#include "text/bytescan.h"

namespace {

const char* roleOf(const TextFile& f) { return f.role ? f.role : "the file"; }

// A failed operation on f: its code goes to ioStatus, and what was tried on which
// file is noted for the sysop's account of the stop.
void setFailure(TextFile& f, const char* action, uint16_t code) {
    ioStatus = code;
    noteFileFailure(action, roleOf(f), f.name, f.nameTooLong ? f.nameLimit : 0, code);
}

// The first failure of a statement is the one kept.
void fail(TextFile& f, const char* action, uint16_t code) {
    failFileOperation(code, action, roleOf(f), f.name, f.nameTooLong ? f.nameLimit : 0);
}

const char* openAction(uint16_t requested) {
    return requested == modeInput ? "open" : requested == modeOutput ? "create" : "open for appending";
}

// The common frame of the reading operations: refuses a failed state or a file not
// open for reading.
bool scanAllowed(TextFile& f) {
    if (ioStatus != 0) return false;
    if (f.mode != modeInput) {
        setFailure(f, "read", errNotOpenForInput);
        return false;
    }
    return true;
}

// Makes at least one unread byte available, refilling the buffer when it is used
// up. False when the data has ended or the fill failed.
bool available(TextFile& f) {
    if (f.bufferPos < f.bufferEnd) return true;
    uint16_t code = f.transferOp(f);
    if (code != 0) {
        fail(f, "read", code);
        return false;
    }
    return f.bufferPos < f.bufferEnd;
}

void openAs(TextFile& f, uint16_t requested) {
    if (f.mode == modeInput || f.mode == modeOutput) {
        closeText(f);
        if (ioStatus != 0) return;
    } else if (f.mode != modeClosed) {
        ioStatus = errFileNotBound;  // an unbound record has no name to tell
        noteFileFailure(openAction(requested), "a file", "", 0, errFileNotBound);
        return;
    }
    f.mode = requested;
    f.bufferPos = 0;
    f.bufferEnd = 0;
    f.linesAhead = false;
    uint16_t code = f.openOp(f);
    if (code != 0) {
        fail(f, openAction(requested), code);
        f.mode = modeClosed;
    }
}

// Parses a whole-number token: optional sign, then decimal digits or "$" and
// hexadecimal digits. False for anything else or a value out of range.
bool parseWholeNumber(const char* token, int length, int32_t& value) {
    int i = 0;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    if (i < length && token[i] == '$') {
        ++i;
        if (i == length) return false;
        uint32_t bits = 0;
        int significant = 0;
        for (; i < length; ++i) {
            char c = token[i];
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else return false;
            if (significant > 0 || d != 0) ++significant;
            if (significant > 8) return false;
            bits = bits << 4 | d;
        }
        if (negative) bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    if (i == length) return false;
    int64_t magnitude = 0;
    for (; i < length; ++i) {
        char c = token[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL) return false;
    }
    if (!negative && magnitude > 2147483647LL) return false;
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

void openRead(TextFile& f) { openAs(f, modeInput); }
void openWrite(TextFile& f) { openAs(f, modeOutput); }
void openAppend(TextFile& f) { openAs(f, modeInOut); }

void closeText(TextFile& f) {
    uint16_t drainCode = 0;
    if (f.mode == modeOutput) {
        drainCode = f.transferOp(f);
    } else if (f.mode != modeInput) {
        setFailure(f, "close", errFileNotOpen);
        return;
    }
    bool writing = f.mode == modeOutput;
    uint16_t closeCode = f.closeOp(f);
    f.mode = modeClosed;
    fail(f, writing ? "finish writing" : "close", closeCode != 0 ? closeCode : drainCode);
}

namespace {

// readField's step over any number of refills. atBreak: it stopped at a line
// break, which is then the next unread byte.
uint8_t takeField(TextFile& f, char* out, uint8_t capacity, bool& atBreak) {
    atBreak = false;
    uint8_t length = 0;
    while (length < capacity && available(f)) {
        const uint8_t* p = f.bufferPtr + f.bufferPos;
        std::size_t room = static_cast<std::size_t>(capacity - length);
        std::size_t window = f.bufferEnd - f.bufferPos;
        if (window > room) window = room;
        std::size_t take = untilLineBreak(p, window);
        std::memcpy(out + length, p, take);
        length = static_cast<uint8_t>(length + take);
        f.bufferPos = static_cast<uint16_t>(f.bufferPos + take);
        if (take < window) {
            atBreak = true;
            break;
        }
    }
    return length;
}

// With the buffer used up inside a line: where the driver lets lines be taken from
// the service layer's read-ahead, the rest of the line is passed over there, up to
// its break, rather than 128 bytes a fill. What is read from the system, and when,
// stays the same: the read-ahead never reads by itself.
void skipAhead(TextFile& f) {
    if (!f.linesAhead || dos->readAhead == nullptr) return;
    DosReadAhead view{nullptr, 0};
    if (dos->readAhead(f.handle, 0, &view) != 0 || view.length == 0) return;
    auto inLine = static_cast<int32_t>(untilLineBreak(view.bytes, view.length));
    dos->readAhead(f.handle, inLine, &view);
}

// The bytes of the line up to its next break, which stays unread (true), or to the
// end of the data (false).
bool skipToBreak(TextFile& f) {
    while (available(f)) {
        const uint8_t* p = f.bufferPtr + f.bufferPos;
        std::size_t window = f.bufferEnd - f.bufferPos;
        std::size_t at = untilLineBreak(p, window);
        f.bufferPos = static_cast<uint16_t>(f.bufferPos + at);
        if (at < window) return true;
        skipAhead(f);
    }
    return false;
}

// readLineEnd's step: up to the break, then over it, unless it is a Ctrl-Z. When
// the field before it has just stopped at a break, that byte is not looked for
// again.
void skipLineEnd(TextFile& f, bool atBreak) {
    if (!atBreak && !skipToBreak(f)) return;
    const uint8_t* p = f.bufferPtr + f.bufferPos;
    if (p[0] == ctrlZ) return;
    int length = lineEndLength(p, f.bufferEnd - f.bufferPos);
    if (length != needOneMoreByte) {
        f.bufferPos = static_cast<uint16_t>(f.bufferPos + length);
        return;
    }
    // A CR that ends the buffer: the byte after the refill may complete its line end.
    ++f.bufferPos;
    if (available(f) && completesCrLf(f.bufferPtr[f.bufferPos])) ++f.bufferPos;
}

}  // namespace

uint8_t readField(TextFile& f, char* out, uint8_t capacity) {
    if (!scanAllowed(f)) return 0;
    bool atBreak = false;
    return takeField(f, out, capacity, atBreak);
}

void skipToLineBreak(TextFile& f) {
    if (scanAllowed(f)) skipToBreak(f);
}

void readLineEnd(TextFile& f) {
    if (!scanAllowed(f)) return;
    skipLineEnd(f, false);
    if (f.flushOp) fail(f, "read", f.flushOp(f));
}

int32_t readWholeNumber(TextFile& f) {
    if (!scanAllowed(f)) return 0;
    while (available(f)) {
        uint8_t b = f.bufferPtr[f.bufferPos];
        if (b == ctrlZ || b > 32) break;
        ++f.bufferPos;
    }
    char token[32];
    int length = 0;
    while (length < 32 && available(f)) {
        uint8_t b = f.bufferPtr[f.bufferPos];
        if (b <= 32) break;
        token[length++] = static_cast<char>(b);
        ++f.bufferPos;
    }
    if (ioStatus != 0 || length == 0) return 0;
    int32_t value = 0;
    if (!parseWholeNumber(token, length, value)) {
        setFailure(f, "read a whole number from", errInvalidNumber);
        return 0;
    }
    return value;
}

bool atEnd(TextFile& f) {
    if (!scanAllowed(f)) return true;
    if (!available(f)) return true;
    return f.bufferPtr[f.bufferPos] == ctrlZ;
}

void writeText(TextFile& f, std::string_view text) {
    if (ioStatus != 0) return;
    if (f.mode != modeOutput) {
        setFailure(f, "write", errNotOpenForOutput);
        return;
    }
    while (!text.empty()) {
        std::size_t room = f.bufferSize - f.bufferPos;
        std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(f.bufferPtr + f.bufferPos, text.data(), n);
        f.bufferPos = static_cast<uint16_t>(f.bufferPos + n);
        text.remove_prefix(n);
        if (f.bufferPos == f.bufferSize) {
            uint16_t code = f.transferOp(f);
            if (code != 0) {
                fail(f, "write", code);
                return;
            }
        }
    }
}

void writeLineEnd(TextFile& f) {
    if (ioStatus != 0) return;
    if (f.mode != modeOutput) {
        setFailure(f, "write", errNotOpenForOutput);
        return;
    }
    writeText(f, lineEndBytes);
    if (f.flushOp && ioStatus == 0) fail(f, "write", f.flushOp(f));
}

void eraseFile(TextFile& f) {
    if (f.nameTooLong) {
        fail(f, "erase", errPathNotFound);
        return;
    }
    fail(f, "erase", dos->deleteFile(f.name));
}

void renameFile(TextFile& f, std::string_view newName) {
    char target[textNameCapacity + 1];
    if (f.nameTooLong || !copyName(newName, target)) {
        fail(f, "rename", errPathNotFound);
        return;
    }
    uint16_t code = dos->renameFile(f.name, target);
    if (code != 0) {
        fail(f, "rename", code);
        return;
    }
    std::memcpy(f.name, target, std::strlen(target) + 1);
}

bool copyName(std::string_view name, char (&target)[textNameCapacity + 1]) {
    std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    if (name.size() > textNameCapacity) return false;
    std::memcpy(target, name.data(), name.size());
    target[name.size()] = 0;
    return true;
}

void bindAdditions(TextFile& f, bool nameTooLong, uint8_t nameLimit) {
    f.nameTooLong = nameTooLong;
    f.durable = false;
    f.replacement = false;
    f.linesAhead = false;
    f.tempName[0] = 0;
    f.createdLike = nullptr;
    f.role = nullptr;
    f.nameLimit = nameLimit;
    f.noLink = false;
}

void openReplacement(TextFile& f) {
    f.replacement = true;
    f.durable = true;
    openWrite(f);
}

void installReplacement(TextFile& f) {
    if (ioStatus != 0) return;
    uint16_t code = dos->replaceFile(f.tempName, f.name);
    if (code != 0) {
        failFileOperation(code, "put in place", roleOf(f), f.tempName);
        return;
    }
    keepOnStop(f.tempName);
    f.replacement = false;
    f.tempName[0] = 0;
}

uint16_t createOutput(TextFile& f, DosHandle* handle) {
    if (f.nameTooLong) return errPathNotFound;
    if (f.createdLike != nullptr) return dos->createNew(f.name, f.createdLike, handle);
    if (!f.replacement) return dos->createFile(f.name, handle);
    // Created and registered as one step: an interrupt in between would leave it.
    holdInterrupt();
    uint16_t code = dos->createTemp(f.name, f.tempName, handle);
    if (code == 0) discardOnStop(f.tempName);
    releaseInterrupt();
    return code;
}

uint16_t commitIfDurable(TextFile& f) { return f.durable ? dos->commitFile(f.handle) : 0; }

// readField, then readLineEnd, with each byte looked at once.
void readLineInto(TextFile& f, char* chars, uint8_t& length, uint8_t capacity, const StopSite& site) {
    length = 0;
    if (scanAllowed(f)) {
        bool atBreak = false;
        length = takeField(f, chars, capacity, atBreak);
        if (scanAllowed(f)) {  // a failed refill ends the statement here
            skipLineEnd(f, atBreak);
            if (f.flushOp) fail(f, "read", f.flushOp(f));
        }
    }
    checkIoStatus(STOP_SITE(site));
}

bool readLineOrPart(TextFile& f, char* chars, uint8_t& length, uint8_t capacity, const StopSite& site) {
    length = 0;
    bool whole = false;
    if (scanAllowed(f)) {
        bool atBreak = false;
        length = takeField(f, chars, capacity, atBreak);
        whole = atBreak || (length == capacity && f.bufferPos < f.bufferEnd);
        if (whole && scanAllowed(f)) {
            skipLineEnd(f, atBreak);
            if (f.flushOp) fail(f, "read", f.flushOp(f));
        }
    }
    checkIoStatus(STOP_SITE(site));
    return whole;
}

void readNumberLine(TextFile& f, int32_t& target, const StopSite& site) {
    target = readWholeNumber(f);
    readLineEnd(f);
    checkIoStatus(STOP_SITE(site));
}

void writeLine(TextFile& f, std::string_view text, const StopSite& site) {
    // Most lines fit in the buffer with their line end and leave room after them,
    // so nothing is handed to the driver: they are copied at once.
    if (ioStatus == 0 && f.mode == modeOutput && f.flushOp == nullptr &&
        text.size() + lineEndBytes.size() < static_cast<std::size_t>(f.bufferSize - f.bufferPos)) {
        std::memcpy(f.bufferPtr + f.bufferPos, text.data(), text.size());
        std::memcpy(f.bufferPtr + f.bufferPos + text.size(), lineEndBytes.data(), lineEndBytes.size());
        f.bufferPos = static_cast<uint16_t>(f.bufferPos + text.size() + lineEndBytes.size());
        return;
    }
    writeText(f, text);
    writeLineEnd(f);
    checkIoStatus(STOP_SITE(site));
}

// The in-memory service table. Files are byte strings shared with the handles open
// on them, so a file erased or replaced while open stays readable through its
// handle, as on the system's own table.
#include "memory_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/runtime.h"

namespace memfs {
namespace {

// A run has a handful of files and handles, and the fuzz targets run one again and
// again, so both are short vectors searched in order: no tree, and no name turned
// into a new string on every call.
using Bytes = std::shared_ptr<std::string>;

// Two entries may hold the same Bytes pointer after linkFile; that pointer, not the name, tells
// whether two names are one file.
struct File {
    std::string name;
    Bytes bytes;
};

struct Open {
    bool inUse = false;
    std::string name;  // the name the file had when it was opened
    Bytes bytes;       // empty for a directory lock
    std::size_t position = 0;
    // The bytes the table counts as read ahead, [aheadStart, aheadEnd): those of the
    // reads since the last "block" was fetched and the rest of that block.
    std::size_t aheadStart = 0;
    std::size_t aheadEnd = 0;
};

// Text arranged by appendAtEnds to arrive while a file is being read; next is the index of the
// piece to deliver next, and pieces.size() means none is left.
struct PendingAppends {
    std::string name;
    std::vector<std::string> pieces;
    std::size_t next = 0;
};

// Lower numbers have no slot in handles: readFile, writeFile, readAhead and deviceInfo answer for
// them on their own.
constexpr DosHandle firstFileHandle = 5;

// A File pointer from find points into this vector, so it holds only until an entry is added or
// erased.
std::vector<File> files;
std::vector<Open> handles;  // the handle firstFileHandle + i is handles[i]
std::vector<PendingAppends> pendingAppends;
std::string consoleText;
std::string tail;
DosDate today{1996, 7, 3};
std::vector<uint16_t> readPattern;
std::size_t readNumber = 0;
int tempNumber = 0;
// The sizes of the blocks the table pretends to read ahead, in turn: small and odd
// ones, so that lines end at every place around a block's end.
constexpr std::size_t aheadSizes[] = {64, 1, 300, 4096, 17, 128, 65536, 129};
std::size_t aheadNumber = 0;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only the case of the letters a to z is ignored: "logs\a.txt" matches "LOGS\A.TXT", but a slash
// does not match a backslash.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

File* find(std::string_view name) {
    for (File& file : files) {
        if (sameName(file.name, name)) return &file;
    }
    return nullptr;
}

// Gives null for a number below 5, beyond the slots or closed. Directory locks are found here but
// not by openOf, which also requires bytes.
Open* handleOf(DosHandle handle) {
    if (handle < firstFileHandle || handle - firstFileHandle >= static_cast<int>(handles.size())) return nullptr;
    Open& open = handles[handle - firstFileHandle];
    return open.inUse ? &open : nullptr;
}

Open* openOf(DosHandle handle) {
    Open* open = handleOf(handle);
    return open && open->bytes ? open : nullptr;
}

// Takes the lowest free slot, so a closed handle's number is given out again. With handles 5 and 7
// in use and 6 closed, the next claim returns 6.
DosHandle claim(std::string_view name, Bytes bytes) {
    std::size_t i = 0;
    while (i < handles.size() && handles[i].inUse) ++i;
    if (i == handles.size()) handles.emplace_back();
    Open& open = handles[i];
    open.inUse = true;
    open.name.assign(name);
    open.bytes = std::move(bytes);
    open.position = 0;
    return static_cast<DosHandle>(firstFileHandle + i);
}


// The mode is ignored. The handle shares the file's string, so later writes through another handle
// to the same file are visible to it.
DosError openFile(const char* name, uint8_t, DosHandle* handle) {
    *handle = noHandle;
    File* file = find(name);
    if (!file) return errFileNotFound;
    *handle = claim(name, file->bytes);
    return 0;
}

DosError createFile(const char* name, DosHandle* handle) {
    *handle = noHandle;
    File* file = find(name);
    if (file) {
        // The string is emptied in place, not exchanged, so handles already open on the file and
        // names linked to it see it empty too.
        file->bytes->clear();
    } else {
        file = &files.emplace_back(File{name, std::make_shared<std::string>()});
    }
    *handle = claim(name, file->bytes);
    return 0;
}

// The temporary file goes into the target's directory: the first call after a reset for
// "LOGS\A.TXT" makes "LOGS\UC0001.TMP". The cut also falls after a drive's colon, and a bare name
// gets no directory.
DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    std::string_view target(targetName);
    std::size_t cut = target.find_last_of("\\/:");
    std::string name(cut == std::string_view::npos ? std::string_view{} : target.substr(0, cut + 1));
    char suffix[24];  // room for any int, so the release build sees no possible cut
    std::snprintf(suffix, sizeof suffix, "UC%04d.TMP", ++tempNumber);
    name += suffix;
    // Equality is refused as well, since the copy below needs one more byte for the closing zero.
    if (name.size() >= static_cast<std::size_t>(tempNameCapacity)) return errPathNotFound;
    std::memcpy(tempName, name.c_str(), name.size() + 1);
    return createFile(tempName, handle);
}

DosError createNew(const char* name, const char*, DosHandle* handle) {
    *handle = noHandle;
    if (find(name)) return errAccessDenied;
    return createFile(name, handle);
}

DosError readFile(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    *got = 0;
    // Handle 0 reads as an input already at its end: success with 0 bytes. Handles 1 to 4 cannot
    // be read.
    if (handle < firstFileHandle) return handle == 0 ? 0 : errInvalidHandle;
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    // movePointer may leave the position beyond the end; without this test the unsigned
    // subtraction would wrap to a huge count.
    std::size_t left = open->position < open->bytes->size() ? open->bytes->size() - open->position : 0;
    std::size_t n = count < left ? count : left;
    if (!readPattern.empty()) {
        // Limits are used in turn across all handles: with {3, 1}, long reads of 10 bytes give 3,
        // 1, 3 and so on. A limit of 0 makes a read look like the end of the file.
        std::size_t limit = readPattern[readNumber++ % readPattern.size()];
        if (n > limit) n = limit;
    }
    std::memcpy(buffer, open->bytes->data() + open->position, n);
    // A read that leaves the current block on either side starts a new one. The first read after a
    // reset, 10 bytes from position 0 with size 64, makes the block [0, 74); the next 10 bytes
    // stay inside it. The block may reach past the file's end, which readAhead allows for.
    if (open->position < open->aheadStart || open->position + n > open->aheadEnd) {
        // A new block: what this read serves and some bytes beyond.
        std::size_t ahead = aheadSizes[aheadNumber++ % std::size(aheadSizes)];
        open->aheadStart = open->position;
        open->aheadEnd = open->position + n + ahead;
    }
    open->position += n;
    *got = static_cast<uint16_t>(n);
    // The piece is added after this read has reported 0 bytes, so the reader first sees the end
    // and finds the new text only on a later read.
    if (n == 0) {
        for (PendingAppends& pending : pendingAppends) {
            if (sameName(pending.name, open->name) && pending.next < pending.pieces.size()) {
                *open->bytes += pending.pieces[pending.next++];
                // One read delivers at most one piece, so several pieces give the reader several
                // ends in a row.
                break;
            }
        }
    }
    return 0;
}

DosError writeFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    if (handle == 1 || handle == 2) {
        consoleText.append(static_cast<const char*>(buffer), count);
        *written = count;
        return 0;
    }
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    std::string& bytes = *open->bytes;
    // A write makes the block out of date, so readAhead offers no bytes until the next read sets a
    // new one.
    open->aheadStart = open->aheadEnd = 0;
    // Writing 0 bytes cuts the file at the current position, as DOS does; at or past the end
    // nothing changes.
    if (count == 0) {
        if (open->position < bytes.size()) bytes.resize(open->position);
        return 0;
    }
    // A gap left by an earlier move is filled with zero bytes: size 3, position 5 and count 2 give
    // size 7, with bytes 3 and 4 zero.
    if (bytes.size() < open->position + count) bytes.resize(open->position + count);
    std::memcpy(bytes.data() + open->position, buffer, count);
    open->position += count;
    *written = count;
    return 0;
}

DosError appendToFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    *written = 0;
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    // The end is looked up on each call, so text added through another handle is not overwritten.
    // It also means a count of 0 cuts nothing in writeFile.
    open->position = open->bytes->size();
    return writeFile(handle, buffer, count, written);
}

// The read-ahead as the system's table shows it: a move within the block, then the
// block's unread bytes (never beyond what the file holds now).
DosError readAhead(DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    if (handle < firstFileHandle) return handle <= 2 ? 0 : errInvalidHandle;
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    // The file may have been shortened through another handle since the block was set, so the end
    // is limited to the present size.
    std::size_t end = open->aheadEnd < open->bytes->size() ? open->aheadEnd : open->bytes->size();
    int64_t place = static_cast<int64_t>(open->position) + advance;
    // A move outside the block still returns 0, but the position stays and the view stays null;
    // the caller tells by the view.
    if (open->position < open->aheadStart || place < static_cast<int64_t>(open->aheadStart) ||
        place > static_cast<int64_t>(end))
        return 0;
    open->position = static_cast<std::size_t>(place);
    // The view points straight into the file's string, so it holds only until those bytes are next
    // changed.
    view->bytes = reinterpret_cast<const uint8_t*>(open->bytes->data()) + open->position;
    view->length = static_cast<uint32_t>(end - open->position);
    return 0;
}

DosError commitFile(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }

// Uses handleOf so that a directory lock can be closed too. Dropping the bytes here frees an
// erased file once no other handle or name holds them.
DosError closeFile(DosHandle handle) {
    Open* open = handleOf(handle);
    if (!open) return errInvalidHandle;
    open->inUse = false;
    open->bytes.reset();
    return 0;
}

// An origin other than start or current counts from the end. A place before the start is refused
// with the position unchanged, while one past the end is allowed.
DosError movePointer(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    int64_t base = origin == seekFromStart     ? 0
                   : origin == seekFromCurrent ? static_cast<int64_t>(open->position)
                                               : static_cast<int64_t>(open->bytes->size());
    if (base + offset < 0) return errSeek;
    open->position = static_cast<std::size_t>(base + offset);
    open->aheadStart = open->aheadEnd = 0;
    *position = base + offset;
    return 0;
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    if (handle < firstFileHandle) {
        *info = deviceIsCharacter;
        return 0;
    }
    if (!openOf(handle)) return errInvalidHandle;
    *info = 0;
    return 0;
}


// Later entries move down by one, so File pointers taken before this call must not be used after
// it.
void erase(File* file) { files.erase(files.begin() + (file - files.data())); }

DosError deleteFile(const char* name) {
    File* file = find(name);
    if (!file) return errFileNotFound;
    erase(file);
    return 0;
}

// A second name shares the bytes of the first, as a hard link shares the file.
DosError linkFile(const char* from, const char* to) {
    File* file = find(from);
    if (!file) return errFileNotFound;
    if (find(to)) return errAccessDenied;
    // The pointer is copied first because push_back may move the vector's storage and leave file
    // dangling.
    Bytes bytes = file->bytes;
    files.push_back(File{to, std::move(bytes)});
    return 0;
}

// A missing name is not an error: the result is 0 and info keeps its default values.
DosError fileInfo(const char* name, DosFileInfo* info) {
    *info = DosFileInfo{};
    File* file = find(name);
    if (!file) return 0;
    uint32_t links = 0;
    // Counts the names that share this string, so a file linked once reports 2.
    for (const File& other : files) links += other.bytes == file->bytes ? 1 : 0;
    *info = DosFileInfo{true,  false, fileKindRegular, links, false, 0, reinterpret_cast<uintptr_t>(file->bytes.get()),
                        file->bytes->size(), 0, true};
    return 0;
}

// Works for a file erased while open: no name shares the string any more, so links is 0. The
// string's address serves as the file's identity, as in fileInfo, so the two results can be
// compared.
DosError handleInfo(DosHandle handle, DosFileInfo* info) {
    *info = DosFileInfo{};
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    uint32_t links = 0;
    for (const File& other : files) links += other.bytes == open->bytes ? 1 : 0;
    *info = DosFileInfo{true,  false, fileKindRegular, links, false, 0, reinterpret_cast<uintptr_t>(open->bytes.get()),
                        open->bytes->size(), 0, true};
    return 0;
}

// There are no symbolic links here, so a name is its own target, whether or not such a file
// exists.
DosError linkTarget(const char* name, char* target, int capacity) {
    std::size_t length = std::strlen(name);
    if (length >= static_cast<std::size_t>(capacity)) return errPathNotFound;
    std::memcpy(target, name, length + 1);
    return 0;
}

// Nothing else writes these files but the appends a test arranges, so writers are
// always held off at once.
DosError holdWriters(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }
DosError releaseWriters(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }
DosError holdWaitedOn(DosHandle handle, bool* waited) {
    *waited = false;
    return openOf(handle) ? 0 : errInvalidHandle;
}

// Shared by renameFile and replaceFile, which settle beforehand whether an existing target is
// allowed.
DosError moveFile(const char* from, const char* to) {
    File* file = find(from);
    if (!file) return errFileNotFound;
    // When only the case differs, find returns the same entry for both names; without the second
    // test the file would be erased instead of renamed.
    if (File* target = find(to); target && target != file) {
        // The target's entry takes over the source's string, so handles open on the old target
        // keep reading the old bytes.
        target->bytes = file->bytes;
        target->name = to;
        erase(file);
        return 0;
    }
    file->name = to;
    return 0;
}

DosError renameFile(const char* from, const char* to) {
    if (!find(from)) return errFileNotFound;
    if (find(to)) return errAccessDenied;
    return moveFile(from, to);
}

DosError replaceFile(const char* from, const char* to) {
    if (!find(from)) return errFileNotFound;
    // Both names mean one file, so nothing is done, and the stored name keeps its case.
    if (sameName(from, to)) return 0;
    return moveFile(from, to);
}

// Granted on every call, even twice for one directory. The handle has no bytes, so reads, writes
// and moves on it answer errInvalidHandle.
DosError lockDirectory(const char* fileInDirectory, bool, DosHandle* handle) {
    *handle = claim(fileInDirectory, nullptr);
    return 0;
}

// One directory holds every file: there is nowhere else to go, and nothing to
// make durable.
DosError changeDirectory(const char*) { return 0; }
DosError commitDirectory(const char*) { return 0; }

DosDate getDate() { return today; }
std::string_view commandTail() { return tail; }
void consoleOut(char c) { consoleText += c; }
void installHandlers(void (*)(uint8_t), void (*)()) {}
void restoreHandlers() {}
// The exception unwinds the program's stack up to runToEnd, which turns it into the exit code, so
// one process can go through many runs.
[[noreturn]] void exitProcess(uint8_t code) { throw ProgramEnd{code}; }
void pause(uint16_t) {}
void describeName(const char* name, char* text, uint16_t capacity) { std::snprintf(text, capacity, "%s", name); }
void describeDirectoryRefusal(const char*, char* text, uint16_t capacity) {
    if (capacity > 0) text[0] = 0;
}
void errorOut(const char*) {}

const DosServices table = {
    .getVersion = dosFive,
    .openFile = openFile,
    .createFile = createFile,
    .createTemp = createTemp,
    .createNew = createNew,
    .readFile = readFile,
    .writeFile = writeFile,
    .appendToFile = appendToFile,
    .commitFile = commitFile,
    .closeFile = closeFile,
    .movePointer = movePointer,
    .deviceInfo = deviceInfo,
    .deleteFile = deleteFile,
    .linkFile = linkFile,
    .fileInfo = fileInfo,
    .handleInfo = handleInfo,
    .linkTarget = linkTarget,
    .renameFile = renameFile,
    .replaceFile = replaceFile,
    // The replacement is durable at once here.
    .replaceFileUncommitted = replaceFile,
    .lockDirectory = lockDirectory,
    .changeDirectory = changeDirectory,
    .commitDirectory = commitDirectory,
    .holdWriters = holdWriters,
    .releaseWriters = releaseWriters,
    .holdWaitedOn = holdWaitedOn,
    .getDate = getDate,
    .commandTail = commandTail,
    .consoleOut = consoleOut,
    .installHandlers = installHandlers,
    .restoreHandlers = restoreHandlers,
    .exitProcess = exitProcess,
    .pause = pause,
    .describeName = describeName,
    .describeDirectoryRefusal = describeDirectoryRefusal,
    .errorOut = errorOut,
    .readAhead = readAhead,
};

}  // namespace

// Emptying handles also drops those a stopped run left open. Restarting the counters makes block
// sizes and temporary names the same for the same input.
void reset() {
    files.clear();
    handles.clear();
    pendingAppends.clear();
    consoleText.clear();
    tail.clear();
    today = DosDate{1996, 7, 3};
    readPattern.clear();
    readNumber = 0;
    aheadNumber = 0;
    tempNumber = 0;
}

void putFile(std::string_view name, std::string bytes) {
    auto made = std::make_shared<std::string>(std::move(bytes));
    // The entry gets a new string, so handles open on the old one keep the old content, unlike
    // with createFile.
    if (File* file = find(name)) {
        *file = File{std::string(name), std::move(made)};
    } else {
        files.push_back(File{std::string(name), std::move(made)});
    }
}

bool exists(std::string_view name) { return find(name) != nullptr; }

// A missing file and an empty one both give an empty string; exists tells them apart.
std::string contents(std::string_view name) {
    File* file = find(name);
    return file ? *file->bytes : std::string();
}

std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const File& file : files) result.push_back(file.name);
    return result;
}

int openFileHandles() {
    int count = 0;
    // Directory locks have no bytes and are left out of the count.
    for (const Open& open : handles) count += open.inUse && open.bytes ? 1 : 0;
    return count;
}

const std::string& console() { return consoleText; }
void clearConsole() { consoleText.clear(); }
void setCommandTail(std::string text) { tail = std::move(text); }
void setDate(DosDate date) { today = date; }
void setReadPattern(std::vector<uint16_t> counts) { readPattern = std::move(counts); }
void appendAtEnds(std::string_view name, std::vector<std::string> pieces) {
    for (PendingAppends& pending : pendingAppends) {
        if (sameName(pending.name, name)) {
            // A second arrangement for the same name replaces the first, dropping its undelivered
            // pieces, and starts again at index 0.
            pending = PendingAppends{std::string(name), std::move(pieces), 0};
            return;
        }
    }
    pendingAppends.push_back(PendingAppends{std::string(name), std::move(pieces), 0});
}
void install() { dos = &table; }

// Returns the exit code if the body ends through exitProcess, or -1 if it simply returns; exit
// codes are bytes, so the two cannot be confused.
int runToEnd(void (*call)(void* body), void* body) {
    // These globals outlive a run, so they are set anew, or a failed run's status would carry over
    // into the next.
    ioStatus = 0;
    defaultOpenMode = 2;
    try {
        call(body);
    } catch (const ProgramEnd& end) {
        return end.code;
    }
    return -1;
}

}  // namespace memfs

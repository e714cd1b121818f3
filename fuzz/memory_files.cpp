// The in-memory service table. Files are byte strings shared with the handles open
// on them, so a file erased or replaced while open stays readable through its
// handle, as on the system's own table.
#include "memory_files.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "runtime/runtime.h"

namespace memfs {
namespace {

using Bytes = std::shared_ptr<std::string>;

struct File {
    std::string name;
    Bytes bytes;
};

struct Open {
    std::string key;  // the name the file had when it was opened
    Bytes bytes;      // empty for a directory lock
    std::size_t position = 0;
};

constexpr DosHandle firstFileHandle = 5;

std::map<std::string, File> files;
std::map<DosHandle, Open> handles;
std::map<std::string, std::vector<std::string>> pendingAppends;
std::string consoleText;
std::string tail;
DosDate today{1996, 7, 3};
std::vector<uint16_t> readPattern;
std::size_t readNumber = 0;
int tempNumber = 0;

std::string keyOf(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

File* find(std::string_view name) {
    auto it = files.find(keyOf(name));
    return it == files.end() ? nullptr : &it->second;
}

Open* openOf(DosHandle handle) {
    auto it = handles.find(handle);
    return it == handles.end() || !it->second.bytes ? nullptr : &it->second;
}

DosHandle claim(Open open) {
    DosHandle handle = firstFileHandle;
    while (handles.count(handle) != 0) ++handle;
    handles[handle] = std::move(open);
    return handle;
}

DosVersion getVersion() { return {5, 0}; }

DosError openFile(const char* name, uint8_t, DosHandle* handle) {
    *handle = noHandle;
    File* file = find(name);
    if (!file) return errFileNotFound;
    *handle = claim(Open{keyOf(name), file->bytes, 0});
    return 0;
}

DosError createFile(const char* name, DosHandle* handle) {
    *handle = noHandle;
    if (File* file = find(name)) {
        file->bytes->clear();
    } else {
        files[keyOf(name)] = File{name, std::make_shared<std::string>()};
    }
    *handle = claim(Open{keyOf(name), find(name)->bytes, 0});
    return 0;
}

DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    std::string_view target(targetName);
    std::size_t cut = target.find_last_of("\\/:");
    std::string name(cut == std::string_view::npos ? std::string_view{} : target.substr(0, cut + 1));
    char suffix[24];  // room for any int, so the release build sees no possible cut
    std::snprintf(suffix, sizeof suffix, "UC%04d.TMP", ++tempNumber);
    name += suffix;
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
    if (handle < firstFileHandle) return handle == 0 ? 0 : errInvalidHandle;
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    std::size_t left = open->position < open->bytes->size() ? open->bytes->size() - open->position : 0;
    std::size_t n = count < left ? count : left;
    if (!readPattern.empty()) {
        std::size_t limit = readPattern[readNumber++ % readPattern.size()];
        if (n > limit) n = limit;
    }
    std::memcpy(buffer, open->bytes->data() + open->position, n);
    open->position += n;
    *got = static_cast<uint16_t>(n);
    if (n == 0) {
        auto pending = pendingAppends.find(open->key);
        if (pending != pendingAppends.end() && !pending->second.empty()) {
            *open->bytes += pending->second.front();
            pending->second.erase(pending->second.begin());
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
    if (count == 0) {
        if (open->position < bytes.size()) bytes.resize(open->position);
        return 0;
    }
    if (bytes.size() < open->position + count) bytes.resize(open->position + count);
    std::memcpy(bytes.data() + open->position, buffer, count);
    open->position += count;
    *written = count;
    return 0;
}

DosError commitFile(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }

DosError closeFile(DosHandle handle) {
    if (handles.erase(handle) == 0) return errInvalidHandle;
    return 0;
}

DosError movePointer(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    Open* open = openOf(handle);
    if (!open) return errInvalidHandle;
    int64_t base = origin == seekFromStart     ? 0
                   : origin == seekFromCurrent ? static_cast<int64_t>(open->position)
                                               : static_cast<int64_t>(open->bytes->size());
    if (base + offset < 0) return errSeek;
    open->position = static_cast<std::size_t>(base + offset);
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

DosError lockRegion(DosHandle handle, uint8_t, uint32_t, uint32_t) { return openOf(handle) ? 0 : errInvalidHandle; }

DosError deleteFile(const char* name) { return files.erase(keyOf(name)) == 0 ? errFileNotFound : 0; }

// A second name shares the bytes of the first, as a hard link shares the file.
DosError linkFile(const char* from, const char* to) {
    File* file = find(from);
    if (!file) return errFileNotFound;
    if (find(to)) return errAccessDenied;
    files[keyOf(to)] = File{to, file->bytes};
    return 0;
}

DosError fileInfo(const char* name, DosFileInfo* info) {
    *info = DosFileInfo{};
    File* file = find(name);
    if (!file) return 0;
    uint32_t links = 0;
    for (const auto& [key, other] : files) links += other.bytes == file->bytes ? 1 : 0;
    *info = DosFileInfo{true, false, fileKindRegular, links, false, 0, reinterpret_cast<uintptr_t>(file->bytes.get())};
    return 0;
}

DosError linkTarget(const char* name, char* target, int capacity) {
    std::size_t length = std::strlen(name);
    if (length >= static_cast<std::size_t>(capacity)) return errPathNotFound;
    std::memcpy(target, name, length + 1);
    return 0;
}

DosError appendRecord(const char* name, const void* bytes, uint16_t count) {
    File* file = find(name);
    if (!file) return errFileNotFound;
    file->bytes->append(static_cast<const char*>(bytes), count);
    return 0;
}

// Nothing else writes these files but the appends a test arranges, so writers are
// always held off at once.
DosError holdWriters(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }
DosError releaseWriters(DosHandle handle) { return openOf(handle) ? 0 : errInvalidHandle; }

DosError moveFile(const char* from, const char* to) {
    auto it = files.find(keyOf(from));
    if (it == files.end()) return errFileNotFound;
    File file = it->second;
    files.erase(it);
    file.name = to;
    files[keyOf(to)] = file;
    return 0;
}

DosError renameFile(const char* from, const char* to) {
    if (!find(from)) return errFileNotFound;
    if (find(to)) return errAccessDenied;
    return moveFile(from, to);
}

DosError replaceFile(const char* from, const char* to) {
    if (!find(from)) return errFileNotFound;
    if (keyOf(from) == keyOf(to)) return 0;
    files.erase(keyOf(to));
    return moveFile(from, to);
}

DosError lockDirectory(const char* fileInDirectory, bool, DosHandle* handle) {
    *handle = claim(Open{keyOf(fileInDirectory), nullptr, 0});
    return 0;
}

DosDate getDate() { return today; }
std::string_view commandTail() { return tail; }
void consoleOut(char c) { consoleText += c; }
void installHandlers(void (*)(uint8_t), void (*)()) {}
void restoreHandlers() {}
[[noreturn]] void exitProcess(uint8_t code) { throw ProgramEnd{code}; }
void pause(uint16_t) {}
void describeName(const char* name, char* text, uint16_t capacity) { std::snprintf(text, capacity, "%s", name); }
void errorOut(const char*) {}

const DosServices table = {
    .getVersion = getVersion,
    .openFile = openFile,
    .createFile = createFile,
    .createTemp = createTemp,
    .createNew = createNew,
    .readFile = readFile,
    .writeFile = writeFile,
    .commitFile = commitFile,
    .closeFile = closeFile,
    .movePointer = movePointer,
    .deviceInfo = deviceInfo,
    .lockRegion = lockRegion,
    .deleteFile = deleteFile,
    .linkFile = linkFile,
    .fileInfo = fileInfo,
    .linkTarget = linkTarget,
    .appendRecord = appendRecord,
    .renameFile = renameFile,
    .replaceFile = replaceFile,
    .lockDirectory = lockDirectory,
    .holdWriters = holdWriters,
    .releaseWriters = releaseWriters,
    .getDate = getDate,
    .commandTail = commandTail,
    .consoleOut = consoleOut,
    .installHandlers = installHandlers,
    .restoreHandlers = restoreHandlers,
    .exitProcess = exitProcess,
    .pause = pause,
    .describeName = describeName,
    .errorOut = errorOut,
};

}  // namespace

void reset() {
    files.clear();
    handles.clear();
    pendingAppends.clear();
    consoleText.clear();
    tail.clear();
    today = DosDate{1996, 7, 3};
    readPattern.clear();
    readNumber = 0;
    tempNumber = 0;
}

void putFile(std::string_view name, std::string bytes) {
    files[keyOf(name)] = File{std::string(name), std::make_shared<std::string>(std::move(bytes))};
}

bool exists(std::string_view name) { return find(name) != nullptr; }

std::string contents(std::string_view name) {
    File* file = find(name);
    return file ? *file->bytes : std::string();
}

std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const auto& [key, file] : files) result.push_back(file.name);
    return result;
}

int openFileHandles() {
    int count = 0;
    for (const auto& [handle, open] : handles) count += open.bytes ? 1 : 0;
    return count;
}

const std::string& console() { return consoleText; }
void clearConsole() { consoleText.clear(); }
void setCommandTail(std::string text) { tail = std::move(text); }
void setDate(DosDate date) { today = date; }
void setReadPattern(std::vector<uint16_t> counts) { readPattern = std::move(counts); }
void appendAtEnds(std::string_view name, std::vector<std::string> pieces) {
    pendingAppends[keyOf(name)] = std::move(pieces);
}
void install() { dos = &table; }

int runToEnd(const std::function<void()>& body) {
    ioStatus = 0;
    defaultOpenMode = 2;
    try {
        body();
    } catch (const ProgramEnd& end) {
        return end.code;
    }
    return -1;
}

}  // namespace memfs

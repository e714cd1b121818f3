// The replace and directory-lock statements.
#include "text/replace.h"

#include <cstring>

#include "runtime/runtime.h"

namespace {

// Copies name, cut before a zero byte, into target; false when it does not fit.
bool copyName(std::string_view name, char (&target)[textNameCapacity + 1]) {
    std::size_t zero = name.find('\0');
    if (zero != std::string_view::npos) name = name.substr(0, zero);
    if (name.size() > textNameCapacity) return false;
    std::memcpy(target, name.data(), name.size());
    target[name.size()] = 0;
    return true;
}

void fail(const char* action, const char* role, const char* name, uint16_t code) {
    if (code == 0 || ioStatus != 0) return;
    ioStatus = code;
    noteFileFailure(action, role, name, 0, code);
}

}  // namespace

void replaceFileWith(TextFile& f, std::string_view newName) {
    char target[textNameCapacity + 1];
    const char* role = f.role ? f.role : "the file";
    if (f.nameTooLong || !copyName(newName, target)) {
        fail("put in place", role, f.name, errPathNotFound);
        return;
    }
    uint16_t code = dos->replaceFile(f.name, target);
    if (code != 0) {
        fail("put in place", role, f.name, code);
        return;
    }
    std::memcpy(f.name, target, std::strlen(target) + 1);
}

void lockDirectoryOf(std::string_view fileName, DosHandle& lock) {
    char name[textNameCapacity + 1];
    if (!copyName(fileName, name)) {
        fail("lock the directory of", "the file", "", errPathNotFound);
        return;
    }
    fail("lock the directory of", "the file", name, dos->lockDirectory(name, true, &lock));
}

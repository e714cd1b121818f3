// The replace and directory-commit statements.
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

}  // namespace

void replaceFileWith(TextFile& f, std::string_view newName, bool commit) {
    char target[textNameCapacity + 1];
    const char* role = f.role ? f.role : "the file";
    if (f.nameTooLong || !copyName(newName, target)) {
        failFileOperation(errPathNotFound, "put in place", role, f.name);
        return;
    }
    uint16_t code = commit ? dos->replaceFile(f.name, target) : dos->replaceFileUncommitted(f.name, target);
    if (code != 0) {
        failFileOperation(code, "put in place", role, f.name);
        return;
    }
    std::memcpy(f.name, target, std::strlen(target) + 1);
}

void commitDirectoryOf(std::string_view fileName) {
    char name[textNameCapacity + 1];
    if (!copyName(fileName, name)) {
        failFileOperation(errPathNotFound, "commit the directory of", "the file", "");
        return;
    }
    failFileOperation(dos->commitDirectory(name), "commit the directory of", "the file", name);
}

// The replace statement.
#include "text/replace.h"

#include <cstring>

#include "runtime/runtime.h"

// Checks both names, lets the service table do the replacement with or without its commit, and
// changes the record only afterwards.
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
    // The terminator is copied too; after a failure f keeps its old name.
    std::memcpy(f.name, target, std::strlen(target) + 1);
}

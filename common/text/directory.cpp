// The directory-commit statement.
#include "text/directory.h"

#include "runtime/runtime.h"
#include "text/textfile.h"

// Copies the name into a terminated buffer first; one that does not fit is reported as
// errPathNotFound without calling the service table.
void commitDirectoryOf(std::string_view fileName) {
    char name[textNameCapacity + 1];
    if (!copyName(fileName, name)) {
        failFileOperation(errPathNotFound, "commit the directory of", "the file", "");
        return;
    }
    failFileOperation(dos->commitDirectory(name), "commit the directory of", "the file", name);
}

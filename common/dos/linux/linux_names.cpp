// Name resolution, one component at a time.
#include "dos/linux/linux_names.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const char* a, const char* b, int bLength) {
    for (int i = 0; i < bLength; ++i) {
        if (a[i] == 0 || asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return a[bLength] == 0;
}

bool hasDrivePrefix(const char* name) {
    char c = name[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

// Appends text to the path, with a slash before it unless the path is empty or
// ends in one. False when it does not fit.
bool appendComponent(ResolvedName& out, const char* text, int textLength) {
    bool needSlash = out.length > 0 && out.path[out.length - 1] != '/';
    int needed = out.length + (needSlash ? 1 : 0) + textLength;
    if (needed >= pathCapacity) return false;
    if (needSlash) out.path[out.length++] = '/';
    std::memcpy(out.path + out.length, text, static_cast<size_t>(textLength));
    out.length += textLength;
    out.path[out.length] = 0;
    return true;
}

// The entries of a directory that answer to a component in any case: how many,
// and the first two in byte order.
struct CaseMatches {
    int count;
    char names[2][256];
};

// Looks in the directory the path names so far for the entries matching the
// component without regard to case. A directory that cannot be read shows none.
CaseMatches findCaseMatches(const ResolvedName& out, const char* component, int componentLength) {
    CaseMatches matches{};
    DIR* directory = opendir(out.length == 0 ? "." : out.path);
    if (directory == nullptr) return matches;
    while (dirent* entry = readdir(directory)) {
        if (!sameIgnoringCase(entry->d_name, component, componentLength)) continue;
        char name[256];
        std::strncpy(name, entry->d_name, sizeof name - 1);
        name[sizeof name - 1] = 0;
        // Kept in byte order: the first two of all that match.
        int place = matches.count < 2 ? matches.count : 2;
        while (place > 0 && std::strcmp(name, matches.names[place - 1]) < 0) {
            if (place < 2) std::memcpy(matches.names[place], matches.names[place - 1], sizeof name);
            --place;
        }
        if (place < 2) std::memcpy(matches.names[place], name, sizeof name);
        ++matches.count;
    }
    closedir(directory);
    return matches;
}

// Adds one component, in the spelling of the entry it finds. Reports whether an
// entry was found; the status of it goes to info. searchRefused: the directory
// that should hold it may not be searched, so nothing can be known of it.
// out.ambiguous: two entries answer to it, and neither is taken.
bool addComponent(ResolvedName& out, const char* component, int componentLength, bool& fits,
                  struct stat& info, bool& searchRefused) {
    searchRefused = false;
    int before = out.length;
    fits = appendComponent(out, component, componentLength);
    if (!fits) return false;
    bool exact = lstat(out.path, &info) == 0;
    if (!exact && errno == EACCES) {
        searchRefused = true;
        return false;
    }
    out.length = before;
    out.path[before] = 0;
    // Also an exact match counts only as the one entry of its name in any case: a
    // directory that may be searched but not read has to be taken at its word.
    CaseMatches matches{};
    if (componentLength < 256) matches = findCaseMatches(out, component, componentLength);
    if (matches.count > 1) {
        out.ambiguous = true;
        std::memcpy(out.clash, matches.names, sizeof out.clash);
        return false;
    }
    if (exact || matches.count == 0) {
        fits = appendComponent(out, component, componentLength);
        if (exact && S_ISLNK(info.st_mode) && stat(out.path, &info) != 0) info.st_mode = S_IFLNK;
        return exact;
    }
    fits = appendComponent(out, matches.names[0], static_cast<int>(std::strlen(matches.names[0])));
    if (!fits) return false;
    if (stat(out.path, &info) != 0) std::memset(&info, 0, sizeof info);
    return true;
}

}  // namespace

bool isDosSeparator(char c) { return c == '\\' || c == '/'; }

bool isReadOnlyFile(const struct stat& info) { return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0; }

int finalComponentOffset(const char* name) {
    int offset = hasDrivePrefix(name) ? 2 : 0;
    for (int i = 0; name[i] != 0; ++i) {
        if (isDosSeparator(name[i])) offset = i + 1;
    }
    return offset;
}

DosError resolveName(const char* name, ResolvedName& out) {
    out.length = 0;
    out.path[0] = 0;
    out.finalStart = 0;
    out.exists = false;
    out.ambiguous = false;
    std::memset(&out.info, 0, sizeof out.info);

    const char* rest = name;
    if (hasDrivePrefix(name)) {
        char variable[] = "BBS_DRIVE_X";
        variable[10] = static_cast<char>(name[0] & ~0x20);
        const char* root = std::getenv(variable);
        if (root == nullptr || root[0] == 0) return errPathNotFound;
        int rootLength = static_cast<int>(std::strlen(root));
        if (rootLength >= pathCapacity) return errPathNotFound;
        std::memcpy(out.path, root, static_cast<size_t>(rootLength) + 1);
        out.length = rootLength;
        rest = name + 2;
    } else if (isDosSeparator(name[0])) {
        out.path[0] = '/';
        out.path[1] = 0;
        out.length = 1;
    }

    // Components one at a time; empty ones (two separators in a row) are skipped.
    while (true) {
        while (isDosSeparator(*rest)) ++rest;
        int componentLength = 0;
        while (rest[componentLength] != 0 && !isDosSeparator(rest[componentLength])) ++componentLength;
        const char* after = rest + componentLength;
        while (isDosSeparator(*after)) ++after;
        bool isFinal = *after == 0;

        if (componentLength == 0) {
            // Nothing after the last separator: the name is the directory itself.
            out.finalStart = out.length;
            return 0;
        }
        bool fits = true;
        bool searchRefused = false;
        struct stat info;
        int start = out.length + (out.length > 0 && out.path[out.length - 1] != '/' ? 1 : 0);
        bool found = addComponent(out, rest, componentLength, fits, info, searchRefused);
        if (!fits) return errPathNotFound;
        // A directory on the way that may not be searched refuses access, as a file
        // that may not be read does; nothing behind it can be found or made. So does
        // a name two entries answer to.
        if (searchRefused || out.ambiguous) return errAccessDenied;
        // A separator after the last name makes it a directory: a file, or nothing,
        // there is a path not found, as on DOS.
        bool endsInSeparator = rest[componentLength] != 0;
        if (isFinal && !(endsInSeparator && found && S_ISDIR(info.st_mode))) {
            if (endsInSeparator) return errPathNotFound;
            out.finalStart = start;
            out.exists = found;
            if (found) out.info = info;
            return 0;
        }
        if (!found || !S_ISDIR(info.st_mode)) return errPathNotFound;
        rest = after;
    }
}

void directoryOf(const ResolvedName& name, char (&directory)[pathCapacity]) {
    int end = name.finalStart;
    if (end > 1 && name.path[end - 1] == '/') --end;  // keep "/" itself
    if (end == 0) {
        std::strcpy(directory, ".");
        return;
    }
    std::memcpy(directory, name.path, static_cast<size_t>(end));
    directory[end] = 0;
}

bool directoryIsThere(const ResolvedName& name) {
    struct stat info;
    return stat(name.length == 0 ? "." : name.path, &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// The path as the sysop would type it: a relative one after the current directory.
void absolutePath(const char* path, char* text, uint16_t capacity) {
    char here[pathCapacity];
    if (path[0] == '/' || getcwd(here, sizeof here) == nullptr) {
        std::snprintf(text, capacity, "%s", path[0] ? path : ".");
        return;
    }
    // A path too long for the text is cut: the account shows its start. (The
    // length is looked at, so the release build's truncation warning is answered.)
    int length = std::snprintf(text, capacity, "%s%s%s", here, path[0] ? "/" : "", path);
    if (length < 0) text[0] = 0;
}

// The directory part of a path: everything before its last slash.
void parentOf(const char* path, char (&parent)[pathCapacity]) {
    std::snprintf(parent, sizeof parent, "%s", path);
    char* slash = std::strrchr(parent, '/');
    if (slash == nullptr) std::strcpy(parent, ".");
    else if (slash == parent) parent[1] = 0;
    else *slash = 0;
}

}  // namespace

void describeResolution(const char* name, char* text, uint16_t capacity) {
    ResolvedName resolved;
    DosError failed = resolveName(name, resolved);
    char path[pathCapacity + 64];
    absolutePath(resolved.path, path, sizeof path);
    if (failed == 0) {
        // A name that leads to no regular file says what it leads to: an input
        // must be a regular file.
        struct stat info;
        const char* kind = nullptr;
        if (resolved.exists && stat(resolved.path, &info) == 0) {
            if (S_ISFIFO(info.st_mode)) kind = "a FIFO";
            else if (S_ISCHR(info.st_mode)) kind = "a character device";
            else if (S_ISBLK(info.st_mode)) kind = "a block device";
            else if (S_ISSOCK(info.st_mode)) kind = "a socket";
        }
        bool directory = (resolved.exists || resolved.finalStart == resolved.length) && directoryIsThere(resolved);
        if (kind != nullptr) std::snprintf(text, capacity, "%s, %s, not a regular file", path, kind);
        else if (directory) std::snprintf(text, capacity, "%s is a directory, not a file", path);
        else std::snprintf(text, capacity, "%s", path);
        return;
    }
    if (hasDrivePrefix(name) && resolved.length == 0) {
        char letter = static_cast<char>(name[0] & ~0x20);
        char variable[] = "BBS_DRIVE_X";
        variable[10] = letter;
        const char* root = std::getenv(variable);
        if (root == nullptr || root[0] == 0) {
            std::snprintf(text, capacity, "drive %c: is not mapped: %s is not set", letter, variable);
        } else {
            std::snprintf(text, capacity, "drive %c: is mapped to a path too long for this system", letter);
        }
        return;
    }
    if (failed == errAccessDenied && resolved.ambiguous) {
        std::snprintf(text, capacity, "%s holds both %s and %s, which differ only in letter case; neither is taken",
                      path, resolved.clash[0], resolved.clash[1]);
        return;
    }
    if (failed == errAccessDenied) {
        char parent[pathCapacity];
        parentOf(resolved.path, parent);
        char shown[pathCapacity + 64];
        absolutePath(parent, shown, sizeof shown);
        std::snprintf(text, capacity, "%s may not be searched", shown);
        return;
    }
    struct stat info;
    if (resolved.length + 1 >= pathCapacity) std::snprintf(text, capacity, "the path is too long for this system");
    else if (stat(resolved.path, &info) == 0) std::snprintf(text, capacity, "%s is not a directory", path);
    else std::snprintf(text, capacity, "%s does not exist", path);
}

void describeUnwritableDirectory(const char* name, char* text, uint16_t capacity) {
    text[0] = 0;
    ResolvedName resolved;
    if (resolveName(name, resolved) != 0) return;
    char directory[pathCapacity];
    directoryOf(resolved, directory);
    // Only a refusal of this user's rights is told: a read-only file system and the
    // like have codes of their own.
    if (access(directory, W_OK | X_OK) == 0 || errno != EACCES) return;
    char shown[pathCapacity + 64];
    absolutePath(std::strcmp(directory, ".") == 0 ? "" : directory, shown, sizeof shown);
    char buffer[1024];
    passwd entry{};
    passwd* found = nullptr;
    uid_t user = geteuid();
    char userName[64];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        std::snprintf(userName, sizeof userName, "%s", found->pw_name);
    } else {
        std::snprintf(userName, sizeof userName, "user %u", static_cast<unsigned>(user));
    }
    std::snprintf(text, capacity, "the directory %s may not be written by %s", shown, userName);
}

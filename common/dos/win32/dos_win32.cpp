// The system's own service table, on Windows, written on the Win32 API.
//
// Names. Drive letters, backslashes and names in any letter case are the system's
// own: a name goes to the system as it is given, and no mapping variable is read.
//
// Sharing. The DOS access-and-sharing byte maps to CreateFileA's desired access
// and share mode, so the system itself keeps other opens out:
//   access    0 read -> GENERIC_READ, 1 write -> GENERIC_WRITE, 2 -> both
//   sharing   0 compatibility, 4 deny none -> FILE_SHARE_READ | FILE_SHARE_WRITE
//             1 deny all   -> no sharing
//             2 deny write -> FILE_SHARE_READ
//             3 deny read  -> FILE_SHARE_WRITE
//   create and createTemp -> read and write, compatibility sharing
// Every mode but deny all also shares deletion, which DOS's bytes do not speak of:
// a file this layer holds open may then be replaced, renamed or erased by name
// (the purge reads the log it has just replaced, and a stop erases its temporary
// file while it is still open). A sharing violation refuses the open with 5.
//
// Read-only files. FILE_ATTRIBUTE_READONLY is DOS's read-only attribute; the layer
// refuses with 5 every open for writing, create, delete and replacement of such a
// file itself, also where the system would let an administrator through.
//
// Open files. The read-ahead and write-behind are the handle cache's
// (dos/handle_cache.h), over raw calls on HANDLEs (win32_handles.h); every service
// by name hands the held bytes over first (ServiceByName).
//
// Holding writers off. Windows has no leases; the hold is made of share modes
// instead: an open that denies writing, had only while nobody has the file open
// for writing, refuses every open for writing while it lasts. A held-off open is
// so refused (a sharing violation, 5 to a DOS program), not made to wait: a host
// that retries a refused open, as DOS's sharing retry does, opens the file by
// name as it is by then (docs/windows.md).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/win32/win32_errors.h"
#include "dos/win32/win32_handles.h"
#include "dos/win32/win32_interrupt.h"

namespace {

using Service = ServiceByName<ServiceScope>;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The lock file of lockDirectory, in the directory it locks. It stays there: a lock
// file that came and went could be locked by two runs at once under two files.
constexpr const char* directoryLockName = "DIRLOCK.LCK";
// How often a wait for the directory lock looks again.
constexpr DWORD lockPoll = 20;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Offset of the final component in a name: after its last separator or its drive.
int finalComponentOffset(const char* name) {
    int start = 0;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') start = 2;
    for (int i = start; name[i] != 0; ++i) {
        if (isSeparator(name[i])) start = i + 1;
    }
    return start;
}

bool hasFinalComponent(const char* name) { return name[finalComponentOffset(name)] != 0; }

// The attributes of an existing entry; false (with the system's error kept for
// GetLastError) when there is none.
bool attributesOf(const char* name, DWORD* attributes) {
    *attributes = GetFileAttributesA(name);
    return *attributes != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool isReadOnly(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }

// Opens by name and puts the system's handle in the table.
DosError openByName(const char* name, DWORD desired, DWORD share, DWORD disposition, FileAccess access,
                    DosHandle* handle, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    HANDLE system = CreateFileA(name, desired, share, nullptr, disposition, flags, nullptr);
    if (system == INVALID_HANDLE_VALUE) return dosErrorFromLastError();
    // Opened again later (after a replacement) as it exists then, never created anew.
    *handle = claimOpenedHandle(system, access, desired, share);
    return 0;
}

DosError openFile(const char* name, uint8_t accessMode, DosHandle* handle) {
    OpenByName<ServiceScope> service(openFiles, accessMode, handle);
    if (service.refused) return service.refused;
    DWORD attributes = 0;
    if (attributesOf(name, &attributes)) {
        if (isDirectory(attributes)) return errAccessDenied;
        if (service.mode.access != 0 && isReadOnly(attributes)) return errAccessDenied;
        if (service.mode.noLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return errAccessDenied;
    }
    static constexpr DWORD desired[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static constexpr FileAccess fileAccess[] = {FileAccess::read, FileAccess::write, FileAccess::readWrite};
    static constexpr DWORD share[] = {shareAll, 0, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      FILE_SHARE_WRITE | FILE_SHARE_DELETE, shareAll};
    // A program's own file is opened as the entry itself, never through a link.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (service.mode.noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    DosError result = openByName(name, desired[service.mode.access], share[service.mode.sharing], OPEN_EXISTING,
                                 fileAccess[service.mode.access], handle, flags);
    if (result != 0) return result;
    // For reading only a disk file opens: a device (CON, NUL, COM1) or a pipe has no
    // data of a file. Opening a busy pipe refuses at once, so the open never waits.
    HANDLE system = static_cast<HANDLE>(systemHandleOf(*handle));
    bool refused = (service.mode.access == 0 || service.mode.noLink) && GetFileType(system) != FILE_TYPE_DISK;
    if (!refused && service.mode.noLink) {
        // A link put in the name's place while the open ran, or a file that another
        // name would keep beside the one written.
        BY_HANDLE_FILE_INFORMATION about;
        refused = !GetFileInformationByHandle(system, &about) || (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                  isDirectory(about.dwFileAttributes) || (service.mode.access != 0 && about.nNumberOfLinks > 1);
    }
    if (refused) {
        closeOpenedHandle(*handle);
        *handle = noHandle;
        return errAccessDenied;
    }
    return 0;
}

DosError createFile(const char* name, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    DWORD attributes = 0;
    if (attributesOf(name, &attributes) && (isDirectory(attributes) || isReadOnly(attributes))) return errAccessDenied;
    if (!hasFinalComponent(name)) return errPathNotFound;
    // Emptied only once it is open, so a file another open denies is left whole.
    DosError result = openByName(name, GENERIC_READ | GENERIC_WRITE, shareAll, OPEN_ALWAYS, FileAccess::readWrite, handle);
    if (result != 0) return result;
    if (!SetEndOfFile(systemHandleOf(*handle))) {
        DosError failed = dosErrorFromLastError();
        closeOpenedHandle(*handle);
        *handle = noHandle;
        return failed;
    }
    return 0;
}

DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    tempName[0] = 0;
    if (!hasFinalComponent(targetName)) return errPathNotFound;
    // A read-only target could not be replaced by the temporary file anyway.
    DWORD targetAttributes = 0;
    if (attributesOf(targetName, &targetAttributes) && isReadOnly(targetAttributes)) return errAccessDenied;
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    unsigned long pid = GetCurrentProcessId();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[tempNameCapacity];
        int length = std::snprintf(name, sizeof name, "%s.%lu-%d.tmp", targetName, pid, attempt);
        if (length < 0 || length > tempNameCapacity - 1) return errPathNotFound;
        DosError result = openByName(name, GENERIC_READ | GENERIC_WRITE, shareAll, CREATE_NEW, FileAccess::readWrite, handle);
        if (result == 0) {
            std::memcpy(tempName, name, static_cast<size_t>(length) + 1);
            return 0;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return result;
    }
    return errAccessDenied;
}

// Created new and exclusive: CREATE_NEW refuses any entry of the name, a link too.
// The new file's permissions are the ones its directory gives every new file, as
// a temporary file's are; likeName only has to be writable.
DosError createNew(const char* name, const char* likeName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    if (!hasFinalComponent(name)) return errPathNotFound;
    DWORD attributes = 0;
    if (attributesOf(name, &attributes)) return errAccessDenied;
    if (likeName != nullptr && attributesOf(likeName, &attributes) && !isDirectory(attributes) && isReadOnly(attributes)) {
        return errAccessDenied;
    }
    return openByName(name, GENERIC_READ | GENERIC_WRITE, shareAll, CREATE_NEW, FileAccess::readWrite, handle,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

DosError commitFile(DosHandle handle) {
    ServiceScope scope;
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    // A console or a pipe has nothing to make durable.
    if (GetFileType(system) != FILE_TYPE_DISK) return 0;
    if (!FlushFileBuffers(system)) return dosErrorFromLastError();
    return 0;
}

DosError closeFile(DosHandle handle) {
    ServiceScope scope;
    if (handle < firstTableHandle) return 0;  // the standard and reserved handles stay open
    if (HANDLE system = systemHandleOf(handle); system != nullptr && accessOf(openFiles, handle) == FileAccess::directoryLock) {
        // Let go at once: a lock the close leaves behind goes only when the system gets round to it.
        OVERLAPPED whole{};
        UnlockFileEx(system, 0, 1, 0, &whole);
    }
    return closeOpenedHandle(handle);
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    ServiceScope scope;
    *info = 0;
    HANDLE system = systemHandleOf(handle);
    if (system == nullptr) return errInvalidHandle;
    DWORD type = GetFileType(system);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return dosErrorFromLastError();
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) *info = deviceIsCharacter;
    return 0;
}

DosError deleteFile(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    DWORD attributes = 0;
    if (!attributesOf(name, &attributes)) return dosErrorFromLastError();
    if (isDirectory(attributes) || isReadOnly(attributes)) return errAccessDenied;
    if (!DeleteFileA(name)) return dosErrorFromLastError();
    return 0;
}

DosError linkFile(const char* from, const char* to) {
    Service service(openFiles);
    if (service.held) return service.held;
    DWORD attributes = 0;
    if (!attributesOf(from, &attributes)) return dosErrorFromLastError();
    if (!hasFinalComponent(to)) return errPathNotFound;
    if (attributesOf(to, &attributes)) return errAccessDenied;
    if (CreateHardLinkA(to, from, nullptr)) return 0;
    DWORD code = GetLastError();
    // A file system without second names (FAT), or another volume.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_NOT_SAME_DEVICE ||
        code == ERROR_TOO_MANY_LINKS) {
        return errInvalidFunction;
    }
    return dosErrorFromWin32(code);
}

// What fileInfo and handleInfo tell of a disk file. Windows' owners are security
// identifiers, not user numbers: every file counts as the runner's, as the entry
// says of a platform without owners.
void describeFile(const BY_HANDLE_FILE_INFORMATION& about, DosFileInfo& info) {
    info.kind = isDirectory(about.dwFileAttributes) ? fileKindDirectory : fileKindRegular;
    info.links = about.nNumberOfLinks;
    info.readOnly = isReadOnly(about.dwFileAttributes) && !isDirectory(about.dwFileAttributes);
    info.volume = about.dwVolumeSerialNumber;
    info.file = static_cast<uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
    info.size = static_cast<uint64_t>(about.nFileSizeHigh) << 32 | about.nFileSizeLow;
    info.owner = 0;
    info.ownedByRunner = true;
}

// What a name leads to, from its attributes (a reparse point is a link) and, for
// the file it leads to, GetFileInformationByHandle on a handle that may do nothing
// but read attributes, so nothing is opened for data and no share mode is met.
DosError fileInfo(const char* name, DosFileInfo* info) {
    Service service(openFiles);
    *info = DosFileInfo{};
    if (service.held) return service.held;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? 0 : dosErrorFromWin32(code);
    }
    info->exists = true;
    info->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return info->isLink ? 0 : dosErrorFromLastError();  // a link that leads nowhere
    BY_HANDLE_FILE_INFORMATION about;
    DWORD type = GetFileType(file);
    bool known = GetFileInformationByHandle(file, &about) != 0;
    CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
        info->kind = fileKindSpecial;
        return 0;
    }
    if (!known) return dosErrorFromLastError();
    describeFile(about, *info);
    return 0;
}

DosError handleInfo(DosHandle handle, DosFileInfo* info) {
    ServiceScope scope;
    *info = DosFileInfo{};
    HANDLE file = static_cast<HANDLE>(systemHandleOf(handle));
    if (file == nullptr) return errInvalidHandle;
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    info->exists = true;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        info->kind = fileKindSpecial;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(file, &about)) return dosErrorFromLastError();
    describeFile(about, *info);
    return 0;
}

// The system follows links itself, and making one takes a privilege on Windows:
// the name is given back as it is.
DosError linkTarget(const char* name, char* target, int capacity) {
    ServiceScope scope;
    if (capacity <= 0) return errPathNotFound;
    int length = static_cast<int>(std::strlen(name));
    if (length >= capacity) {
        target[0] = 0;
        return errPathNotFound;
    }
    std::memcpy(target, name, static_cast<size_t>(length) + 1);
    return 0;
}

// Through a handle open for reading, a second open that denies writing; through
// one open for reading and writing, the handle itself opened again denying
// writing. Readers (dlcredit among them) are never held off, and the system ends
// no such hold: it lasts until it is let go or the handle is closed.
DosError holdWriters(DosHandle handle) {
    ServiceScope scope;
    if (handle < firstTableHandle || systemHandleOf(handle) == nullptr) return errInvalidHandle;
    return holdWritersOf(handle);
}

DosError releaseWriters(DosHandle handle) {
    ServiceScope scope;
    if (handle < firstTableHandle || systemHandleOf(handle) == nullptr) return errInvalidHandle;
    return releaseWritersOf(handle);
}

// A share mode refuses the opens it holds off: none ever waits on the hold.
DosError holdWaitedOn(DosHandle handle, bool* waited) {
    ServiceScope scope;
    *waited = false;
    if (handle < firstTableHandle || systemHandleOf(handle) == nullptr) return errInvalidHandle;
    return 0;
}

// The two names of a rename or a replacement: an existing file, and a name for it.
DosError checkMove(const char* from, const char* to) {
    if (DosError held = handOverAllHeldBytes(openFiles)) return held;
    DWORD attributes = 0;
    if (!attributesOf(from, &attributes)) return dosErrorFromLastError();
    if (!hasFinalComponent(to)) return errPathNotFound;
    return 0;
}

// True when both names reach one existing file (the same name in another case).
bool sameFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    auto infoOf = [](const char* name, BY_HANDLE_FILE_INFORMATION* info) {
        HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool known = GetFileInformationByHandle(h, info) != 0;
        CloseHandle(h);
        return known;
    };
    return infoOf(a, &first) && infoOf(b, &second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

DosError renameFile(const char* from, const char* to) {
    ServiceScope scope;
    if (DosError failed = checkMove(from, to)) return failed;
    // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move. The same
    // file under another spelling only takes the new one: there the move may
    // "replace", since what it replaces is the file itself.
    DWORD flags = sameFile(from, to) ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExA(from, to, flags)) return dosErrorFromLastError();
    return 0;
}

// The replacement of a file that is open, as the purge's own log is: POSIX
// semantics let the new file take the name while the old one stays readable through
// the handles open on it. A system without them refuses the request as unknown,
// and MoveFileExA is used; so it is when a handle on the old file refuses it.
struct RenameRequest {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD nameBytes;
    WCHAR name[MAX_PATH + 1];
};
constexpr DWORD renameReplaceIfExists = 0x1;   // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD renamePosixSemantics = 0x2;    // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx

enum class Outcome { done, failed, unknownToSystem };

Outcome replaceOpenTarget(const char* from, const char* to, DosError* failure) {
    char full[MAX_PATH + 1];
    DWORD length = GetFullPathNameA(to, sizeof full, full, nullptr);
    if (length == 0 || length > MAX_PATH) return Outcome::unknownToSystem;
    // The system's own form of the name: \??\C:\... or \??\UNC\server\share\...
    char native[MAX_PATH + 16];
    bool unc = full[0] == '\\' && full[1] == '\\';
    std::snprintf(native, sizeof native, "%s%s", unc ? "\\??\\UNC\\" : "\\??\\", unc ? full + 2 : full);
    RenameRequest request{};
    request.flags = renameReplaceIfExists | renamePosixSemantics;
    int wide = MultiByteToWideChar(CP_ACP, 0, native, -1, request.name, MAX_PATH + 1);
    if (wide <= 0) return Outcome::unknownToSystem;
    request.nameBytes = static_cast<DWORD>((wide - 1) * sizeof(WCHAR));
    HANDLE source = CreateFileA(from, DELETE | SYNCHRONIZE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        *failure = dosErrorFromLastError();
        return Outcome::failed;
    }
    BOOL done = SetFileInformationByHandle(source, renameInfoEx, &request, sizeof request);
    DWORD code = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(source);
    if (done) return Outcome::done;
    if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
        code == ERROR_CALL_NOT_IMPLEMENTED) {
        return Outcome::unknownToSystem;
    }
    // A handle that does not share deletion: the other ways tell whether it is this
    // layer's own, which they can set aside, or another program's.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return Outcome::unknownToSystem;
    *failure = dosErrorFromWin32(code);
    return Outcome::failed;
}

constexpr DWORD replaceFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
// How often, and how far apart, a replacement that a handle refuses is tried.
constexpr int replaceTries = 50;
constexpr DWORD replacePause = 10;

// The old file's second name of a replacement beside this layer's own handles:
// made at most once for one replacement, however often it is tried, and erased
// when the replacement is done or given up.
struct SecondName {
    char name[tempNameCapacity + 40];
    bool made;
};

// Gives the file `to` names a second name, unless it has one already.
bool makeSecondName(const char* to, SecondName& second) {
    for (int attempt = 0; attempt < 100 && !second.made; ++attempt) {
        int length = std::snprintf(second.name, sizeof second.name, "%s.%lu-%d.old", to, GetCurrentProcessId(), attempt);
        if (length < 0 || length >= static_cast<int>(sizeof second.name)) return false;
        second.made = CreateHardLinkA(second.name, to, nullptr) != 0;
        if (!second.made && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return second.made;
}

// A program that opened the old file meanwhile without sharing deletion holds its
// second name up while it keeps the file open: a few tries, then it is left. One
// that shares deletion leaves it marked, to go when the last handle is closed.
void eraseSecondName(SecondName& second) {
    if (!second.made) return;
    for (int attempt = 0; attempt < 50 && !DeleteFileA(second.name); ++attempt) Sleep(10);
    second.made = false;
}

// Where the system refuses to replace a file that is open (without POSIX
// semantics it refuses while any handle is open on it), and the handles are this
// layer's own: the layer's handles on the old file are closed, and only when no
// other program has it open (an open that shares nothing but deletion is had) does
// the old file get a second name (a hard link), so a program that holds it open
// never leaves one behind; the new file then replaces it in one step, and the
// handles are opened again on the second name, which is then erased; the old file
// goes when the last of them is closed. The log has its name at every moment. A
// handle another program opens in between still refuses the replacement: the old
// file stays, the handles are opened again on its name, and the second name is
// kept for the next try.
DosError replaceBesideOwnHandles(const char* from, const char* to, DosError refused, SecondName& second) {
    // A handle that does not share deletion (another program's: the layer's own all
    // share it) would refuse the replacement, and the erasing of a second name too.
    HANDLE probe = CreateFileA(to, DELETE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return refused;
    CloseHandle(probe);
    if (setAsideHandlesOn(to) == 0) return refused;  // someone else holds the file
    HANDLE alone = CreateFileA(to, GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool named = alone != INVALID_HANDLE_VALUE && makeSecondName(to, second);
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    DosError result = !named ? refused : MoveFileExA(from, to, replaceFlags) ? 0 : dosErrorFromLastError();
    DosError reopened = reopenSetAside(result == 0 ? second.name : to);
    if (result == 0) eraseSecondName(second);
    return result != 0 ? result : reopened;
}

DosError replaceFile(const char* from, const char* to) {
    ServiceScope scope;
    if (DosError failed = checkMove(from, to)) return failed;
    DWORD attributes = 0;
    bool targetExists = attributesOf(to, &attributes);
    if (targetExists && (isDirectory(attributes) || isReadOnly(attributes))) return errAccessDenied;
    DosError failure = 0;
    switch (targetExists ? replaceOpenTarget(from, to, &failure) : Outcome::unknownToSystem) {
        case Outcome::done: return 0;
        case Outcome::failed: return failure;
        case Outcome::unknownToSystem: break;
    }
    // Windows' own short looks at a file (another program asking for its attributes,
    // a virus scanner, an indexer) hold it open for a moment and refuse the
    // replacement meanwhile: it is tried again for up to half a second, with one
    // second name of the old file at most, which is gone when it ends.
    SecondName second{};
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(from, to, replaceFlags)) {
            eraseSecondName(second);
            return 0;
        }
        DWORD code = GetLastError();
        if (!targetExists || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
            eraseSecondName(second);
            return dosErrorFromWin32(code);
        }
        DosError result = replaceBesideOwnHandles(from, to, dosErrorFromWin32(code), second);
        if (result != errAccessDenied || attempt == replaceTries || waitUnlessInterrupted(replacePause)) {
            eraseSecondName(second);
            return result;
        }
    }
}

// The lock file's name for the directory that holds fileInDirectory.
DosError lockFileName(const char* fileInDirectory, char (&name)[tempNameCapacity + 16]) {
    int directoryLength = finalComponentOffset(fileInDirectory);
    int length = std::snprintf(name, sizeof name, "%.*s%s", directoryLength, fileInDirectory, directoryLockName);
    return length < 0 || length >= static_cast<int>(sizeof name) ? errPathNotFound : 0;
}

DosError lockDirectory(const char* fileInDirectory, bool wait, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    char name[tempNameCapacity + 16];
    if (DosError failed = lockFileName(fileInDirectory, name)) return failed;
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    HANDLE system = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, shareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (system == INVALID_HANDLE_VALUE) return dosErrorFromLastError();
    for (DWORD waited = 0;; waited += lockPoll) {
        OVERLAPPED whole{};
        if (LockFileEx(system, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) break;
        DWORD code = GetLastError();
        // Anybody who may open the lock file can lock it, so the wait has a bound. A
        // console interrupt ends it too; the run then stops as this service returns.
        if (code != ERROR_LOCK_VIOLATION || !wait || waited >= waitBound || waitUnlessInterrupted(lockPoll)) {
            CloseHandle(system);
            return code == ERROR_LOCK_VIOLATION ? errAccessDenied : dosErrorFromWin32(code);
        }
    }
    *handle = claimOpenedHandle(system, FileAccess::directoryLock);
    return 0;
}

// The system keeps the current directory open, without sharing its deletion, so
// it cannot be renamed or removed while it is current: plain names are found in
// that very directory. A directory that is itself a link (a junction) is refused.
DosError changeDirectory(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    DWORD attributes = 0;
    if (!attributesOf(name, &attributes)) {
        DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND ? errPathNotFound : dosErrorFromWin32(code);
    }
    if (!isDirectory(attributes)) return errPathNotFound;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return errAccessDenied;
    if (!SetCurrentDirectoryA(name)) return dosErrorFromLastError();
    return 0;
}

// Windows has no documented flush of a directory's entries: NTFS records each
// change of a directory in its journal, and the replacements here are written
// through (MOVEFILE_WRITE_THROUGH). So only the held-back bytes go to the system,
// and nothing more is asked of it, as the entry allows.
DosError commitDirectory(const char*) {
    ServiceScope scope;
    return handOverAllHeldBytes(openFiles);
}

DosDate getDate() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    return {local.wYear, static_cast<uint8_t>(local.wMonth), static_cast<uint8_t>(local.wDay)};
}

// The command line as the system hands it over, less the program's name: up to
// the closing quote when it starts with one, else up to the first blank or tab.
std::string_view commandTail() {
    const char* line = GetCommandLineA();
    const char* c = line;
    if (*c == '"') {
        ++c;
        while (*c != 0 && *c != '"') ++c;
        if (*c == '"') ++c;
    } else {
        while (*c != 0 && *c != ' ' && *c != '\t') ++c;
    }
    return std::string_view(c);
}

void consoleOut(char c) {
    ServiceScope scope;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(output, &c, 1, &written, nullptr);
}

[[noreturn]] void exitProcess(uint8_t code) {
    handOverAllHeldBytes(openFiles);  // failures no longer have anyone to hear them
    ExitProcess(code);
}

void pause(uint16_t milliseconds) {
    ServiceScope scope;
    waitUnlessInterrupted(milliseconds);
}

// A directory's access rights are Windows' own lists, which this layer does not
// read: a refused change is told by its code alone.
void describeDirectoryRefusal(const char*, char* text, uint16_t capacity) {
    if (capacity > 0) text[0] = 0;
}

// Names are the system's own, so what a name stands for is its full path; for a
// name whose directory is missing, the first part of that path that does not
// exist or is no directory.
void describeName(const char* name, char* text, uint16_t capacity) {
    if (capacity == 0) return;
    char full[MAX_PATH + 1];
    DWORD length = GetFullPathNameA(name, sizeof full, full, nullptr);
    if (length == 0 || length > MAX_PATH) {
        std::snprintf(text, capacity, "the path is too long for this system");
        return;
    }
    if (DWORD attributes = GetFileAttributesA(full); attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) std::snprintf(text, capacity, "%s is a directory, not a file", full);
        else std::snprintf(text, capacity, "%s", full);
        return;
    }
    // Each directory on the way, from the root (C:\ or \\server\share\) on.
    int rootEnd = 2;  // the separator that ends the root
    if (full[0] == '\\' && full[1] == '\\') {
        int separators = 0;
        for (rootEnd = 2; full[rootEnd] != 0 && separators < 2; ++rootEnd) separators += isSeparator(full[rootEnd]);
        --rootEnd;
    }
    for (int i = rootEnd; i < static_cast<int>(length); ++i) {
        if (!isSeparator(full[i])) continue;
        // The root is asked for with its separator, a directory without.
        int end = i == rootEnd ? i + 1 : i;
        char kept = full[end];
        full[end] = 0;
        DWORD attributes = GetFileAttributesA(full);
        full[end] = kept;
        if (attributes != INVALID_FILE_ATTRIBUTES && isDirectory(attributes)) continue;
        full[i] = 0;
        const char* form = i == rootEnd                           ? "drive %s does not exist"
                           : attributes == INVALID_FILE_ATTRIBUTES ? "%s does not exist"
                                                                   : "%s is not a directory";
        std::snprintf(text, capacity, form, full);
        return;
    }
    // Every directory is there: the file itself is missing, as the reason will say.
    std::snprintf(text, capacity, "%s", full);
}

// The plain-words line of a stop, CR LF ended as Windows text is.
void errorOut(const char* text) {
    ServiceScope scope;
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (errors == nullptr || errors == INVALID_HANDLE_VALUE) return;  // nobody to tell
    DWORD written = 0;
    WriteFile(errors, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    WriteFile(errors, "\r\n", 2, &written, nullptr);
}

using CachedServices = CacheServices<ServiceScope, openFiles>;

constexpr DosServices systemTable = {
    .getVersion = dosFive,
    .openFile = openFile,
    .createFile = createFile,
    .createTemp = createTemp,
    .createNew = createNew,
    .readFile = CachedServices::readFile,
    .writeFile = CachedServices::writeFile,
    .appendToFile = CachedServices::appendToFile,
    .commitFile = commitFile,
    .closeFile = closeFile,
    .movePointer = CachedServices::movePointer,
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
    .installHandlers = installInterruptHandlers,
    .restoreHandlers = restoreInterruptHandlers,
    .exitProcess = exitProcess,
    .pause = pause,
    .describeName = describeName,
    .describeDirectoryRefusal = describeDirectoryRefusal,
    .errorOut = errorOut,
    .readAhead = CachedServices::readAhead,
};
}  // namespace

constinit const DosServices* dos = &systemTable;

const DosServices& win32Services() { return systemTable; }

// The system hands the command line over whole (commandTail), so the split
// arguments are not needed.
void setProgramArguments(int, char**) {}

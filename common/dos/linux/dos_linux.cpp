// The system's own service table, on Linux.
//
// Sharing. DOS's sharing modes become advisory flock locks, held on the open
// file for as long as the handle is open:
//   deny all (1), deny write (2), deny read (3)  ->  LOCK_EX | LOCK_NB
//   compatibility (0), deny none (4)             ->  LOCK_SH | LOCK_NB
//   create and createTemp                        ->  LOCK_SH (compatibility)
// A lock that cannot be had refuses the open with 5. So a file held with a deny
// mode through this layer refuses every other open through it, while programs
// that do not use the layer (the host) are not held up at all.
//
// Read-only files. A regular file with no write permission bit stands for DOS's
// read-only attribute; the layer checks the bits itself (root would pass the
// system's own check) and refuses with 5 every open for writing, create, delete
// and replacement of such a file. Renaming one is allowed, as on DOS.
//
// Open files. The read-ahead and write-behind are the handle cache's
// (dos/handle_cache.h), over raw calls on descriptors (linux_handles.h); every service
// by name hands the held bytes over first (ServiceByName).
//
// Links and special files. A file the programs create is always created new
// (O_CREAT|O_EXCL|O_NOFOLLOW), and its owner and permissions are set through its
// descriptor (fchown, fchmod), never by name, so a link planted or swapped in
// cannot aim a run that has the rights to write anywhere at another file. An
// input is opened non-blocking and checked with fstat before anything is read.
//
// Holding writers off is a Linux file lease (F_SETLEASE, F_RDLCK).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos.h"
#include "dos/linux/linux_errors.h"
#include "dos/linux/linux_handles.h"
#include "dos/linux/linux_names.h"
#include "dos/linux/linux_signals.h"

namespace {

using Service = ServiceByName<ServiceScope>;

// The command tail is joined once at start, into room far beyond DOS's 127 characters.
constexpr int commandTailCapacity = 4096;
char commandTailText[commandTailCapacity];
int commandTailLength = 0;

// Gives a file just created the permissions of the file `model` describes, and
// its owner where the run may give files away, through the descriptor: so the
// host can go on writing a log that a purge run by another user has replaced.
// Only a privileged run can give a file away; any other keeps its own ownership,
// and may still give it the model's group.
DosError takeOwnerAndMode(int descriptor, const struct stat& model) {
    if (fchown(descriptor, model.st_uid, model.st_gid) != 0) {
        if (errno != EPERM) return dosErrorFromErrno(errno);
        if (fchown(descriptor, static_cast<uid_t>(-1), model.st_gid) != 0 && errno != EPERM) return dosErrorFromErrno(errno);
    }
    if (fchmod(descriptor, model.st_mode & 0777) != 0) return dosErrorFromErrno(errno);
    return 0;
}

// Whether the entry a resolved name found may lend a new file its owner and
// permissions: only a regular file that is that entry itself (no symbolic link)
// and has no other name. A file of several names may be another user's, linked
// into a directory that anybody may write: its owner and mode would give the new
// output to that user. The entry is looked at anew, without following a link.
bool lendsOwnerAndMode(const ResolvedName& name, struct stat& model) {
    return name.exists && lstat(name.path, &model) == 0 && S_ISREG(model.st_mode) && model.st_nlink == 1;
}

// The monotonic clock, in milliseconds, for the bounds of waits.
int64_t nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A non-blocking open. One refused with EWOULDBLOCK met a file that another
// program holds off for a moment (a lease, which the kernel has now asked it to
// give up): it is tried again, unless an interrupt is waiting, for at most
// waitBound, since a holder that takes a new lease whenever it gives one up would
// hold the open off for ever; then the open is refused with 5. Waiting in the open
// itself could hang on a file swapped for a FIFO meanwhile.
int openWithoutBlocking(const char* path, int flags, mode_t createMode = 0) {
    int64_t giveUp = nowMilliseconds() + waitBound;
    for (;;) {
        int descriptor = open(path, flags | O_NONBLOCK, createMode);
        if (descriptor >= 0 || errno != EWOULDBLOCK || interruptPending()) return descriptor;
        if (nowMilliseconds() >= giveUp) {
            errno = EACCES;
            return -1;
        }
        timespec moment{0, 1000000L};
        nanosleep(&moment, nullptr);
    }
}

// Opens the resolved name, locks it as sharing asks and puts it in the table.
// An open for reading takes only a regular file, and never waits to open it. So
// does one that may not go through a link (O_NOFOLLOW), which for writing also
// takes only a file of one name: a second name could be another's file put there.
DosError openResolved(const char* path, int flags, FileAccess access, int lockKind, DosHandle* handle,
                      mode_t createMode = 0) {
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    bool reading = (flags & O_ACCMODE) == O_RDONLY;
    bool ownFile = (flags & O_NOFOLLOW) != 0 && (flags & O_CREAT) == 0;
    bool checked = reading || ownFile;
    int descriptor = checked ? openWithoutBlocking(path, flags | O_CLOEXEC) : open(path, flags | O_CLOEXEC, createMode);
    if (descriptor < 0) return errno == ELOOP && ownFile ? errAccessDenied : dosErrorFromErrno(errno);
    if (checked) {
        struct stat status;
        int statusFlags = fcntl(descriptor, F_GETFL);
        bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
        bool oneName = reading || !ownFile || status.st_nlink == 1;
        if (!regular || !oneName || statusFlags < 0 || fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
            close(descriptor);
            return errAccessDenied;
        }
    }
    while (flock(descriptor, lockKind | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int lockErrno = errno;
        close(descriptor);
        return dosErrorFromErrno(lockErrno);
    }
    *handle = claimHandle(openFiles, descriptor, access);
    return 0;
}

DosError openFile(const char* name, uint8_t accessMode, DosHandle* handle) {
    OpenByName<ServiceScope> service(openFiles, accessMode, handle);
    if (service.refused) return service.refused;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    // A name that ends at a directory (a root, "C:\\" or "\\") is a directory.
    if (resolved.finalStart == resolved.length) return directoryIsThere(resolved) ? errAccessDenied : errPathNotFound;
    if (!resolved.exists) return errFileNotFound;
    if (S_ISDIR(resolved.info.st_mode)) return errAccessDenied;
    struct stat entry;
    if (service.mode.noLink && (lstat(resolved.path, &entry) != 0 || S_ISLNK(entry.st_mode))) return errAccessDenied;
    // A link that leads nowhere or loops is left to the open, which tells which.
    if (service.mode.access == 0 && !S_ISREG(resolved.info.st_mode) && !S_ISLNK(resolved.info.st_mode)) return errAccessDenied;
    if (service.mode.access != 0 && isReadOnlyFile(resolved.info)) return errAccessDenied;
    static constexpr int openFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    static constexpr FileAccess fileAccess[] = {FileAccess::read, FileAccess::write, FileAccess::readWrite};
    bool denies = service.mode.sharing >= 1 && service.mode.sharing <= 3;
    int flags = openFlags[service.mode.access] | (service.mode.noLink ? O_NOFOLLOW : 0);
    return openResolved(resolved.path, flags, fileAccess[service.mode.access], denies ? LOCK_EX : LOCK_SH, handle);
}

DosError createFile(const char* name, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    if (resolved.exists && (S_ISDIR(resolved.info.st_mode) || isReadOnlyFile(resolved.info))) return errAccessDenied;
    if (resolved.finalStart == resolved.length) return errPathNotFound;  // no final component
    // Truncated only once the lock is held, so a file another open denies is left whole.
    DosError result = openResolved(resolved.path, O_RDWR | O_CREAT, FileAccess::readWrite, LOCK_SH, handle, 0666);
    if (result != 0) return result;
    if (ftruncate(descriptorOf(*handle), 0) != 0) {
        int truncateErrno = errno;
        releaseHandle(openFiles, *handle);
        *handle = noHandle;
        return dosErrorFromErrno(truncateErrno);
    }
    return 0;
}

DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    tempName[0] = 0;
    ResolvedName resolved;
    if (DosError failed = resolveName(targetName, resolved)) return failed;
    if (resolved.finalStart == resolved.length) return errPathNotFound;
    // A read-only target could not be replaced, and a temporary file given its
    // permissions could not be removed again.
    if (resolved.exists && isReadOnlyFile(resolved.info)) return errAccessDenied;
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    int givenPrefix = finalComponentOffset(targetName);
    const char* finalComponent = resolved.path + resolved.finalStart;
    long pid = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%ld-%d.tmp", pid, attempt);
        char newFinal[pathCapacity];
        int finalLength = std::snprintf(newFinal, sizeof newFinal, "%s%s", finalComponent, suffix);
        if (finalLength < 0 || givenPrefix + finalLength > tempNameCapacity - 1) return errPathNotFound;
        if (resolved.finalStart + finalLength >= pathCapacity) return errPathNotFound;
        char path[pathCapacity];
        std::memcpy(path, resolved.path, static_cast<size_t>(resolved.finalStart));
        std::memcpy(path + resolved.finalStart, newFinal, static_cast<size_t>(finalLength) + 1);
        DosError result =
            openResolved(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, FileAccess::readWrite, LOCK_SH, handle, 0666);
        struct stat model;
        if (result == 0 && lendsOwnerAndMode(resolved, model)) {
            result = takeOwnerAndMode(descriptorOf(*handle), model);
            if (result != 0) {
                releaseHandle(openFiles, *handle);
                *handle = noHandle;
                unlink(path);
                return result;
            }
        }
        if (result == 0) {
            std::memcpy(tempName, targetName, static_cast<size_t>(givenPrefix));
            std::memcpy(tempName + givenPrefix, newFinal, static_cast<size_t>(finalLength) + 1);
            return 0;
        }
        if (errno != EEXIST) return result;
    }
    return errAccessDenied;
}

DosError createNew(const char* name, const char* likeName, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    ResolvedName resolved, model;
    if (DosError failed = resolveName(name, resolved)) return failed;
    if (resolved.finalStart == resolved.length) return errPathNotFound;
    if (resolved.exists) return errAccessDenied;
    // A model that two entries answer to, or behind a directory that may not be
    // searched, is refused as any such name is; one that is not there lends nothing.
    DosError likeFailed = likeName != nullptr ? resolveName(likeName, model) : errFileNotFound;
    if (likeFailed == errAccessDenied) return likeFailed;
    bool hasLike = likeFailed == 0 && model.exists && S_ISREG(model.info.st_mode);
    if (hasLike && isReadOnlyFile(model.info)) return errAccessDenied;
    struct stat lender;
    bool lends = hasLike && lendsOwnerAndMode(model, lender);
    DosError result =
        openResolved(resolved.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, FileAccess::readWrite, LOCK_SH, handle, 0666);
    if (result != 0 || !lends) return result;
    result = takeOwnerAndMode(descriptorOf(*handle), lender);
    if (result != 0) {
        releaseHandle(openFiles, *handle);
        *handle = noHandle;
        unlink(resolved.path);
    }
    return result;
}

DosError commitFile(DosHandle handle) {
    ServiceScope scope;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    // A terminal or pipe has nothing to make durable.
    if (fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) return dosErrorFromErrno(errno);
    return 0;
}

DosError closeFile(DosHandle handle) {
    ServiceScope scope;
    if (handle < firstTableHandle) return 0;  // the standard and reserved handles stay open
    return releaseHandle(openFiles, handle);
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    ServiceScope scope;
    *info = 0;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    struct stat status;
    if (fstat(descriptor, &status) != 0) return dosErrorFromErrno(errno);
    // Anything but a regular file is no disk file to DOS: a terminal, a FIFO, a
    // socket, a block device, a directory.
    if (!S_ISREG(status.st_mode)) *info = deviceIsCharacter;
    return 0;
}

DosError deleteFile(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    if (!resolved.exists) return errFileNotFound;
    if (S_ISDIR(resolved.info.st_mode) || isReadOnlyFile(resolved.info)) return errAccessDenied;
    if (unlink(resolved.path) != 0) return dosErrorFromErrno(errno);
    return 0;
}

// The path `to` names for a rename: an existing entry in its own spelling; a new
// one in the spelling given, or, when `to` is `from` under another case, the
// directory of from with the final component as given.
void pathForNewName(const ResolvedName& to, const char* givenTo, char (&path)[pathCapacity]) {
    const char* givenFinal = givenTo + finalComponentOffset(givenTo);
    std::memcpy(path, to.path, static_cast<size_t>(to.finalStart));
    std::snprintf(path + to.finalStart, static_cast<size_t>(pathCapacity - to.finalStart), "%s", givenFinal);
}

DosError renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return dosErrorFromErrno(errno);
    // A file system without the never-replace rename: a second link, then the old one goes.
    if (link(from, to) != 0) return dosErrorFromErrno(errno);
    if (unlink(from) != 0) {
        int unlinkErrno = errno;
        unlink(to);
        return dosErrorFromErrno(unlinkErrno);
    }
    return 0;
}

// The two names of a rename or a replacement: an existing file, and a name for it.
DosError resolveMove(const char* from, const char* to, ResolvedName& source, ResolvedName& target) {
    if (DosError held = handOverAllHeldBytes(openFiles)) return held;
    if (DosError failed = resolveName(from, source)) return failed;
    if (!source.exists) return errFileNotFound;
    if (DosError failed = resolveName(to, target)) return failed;
    if (target.finalStart == target.length) return errPathNotFound;
    return 0;
}

DosError renameFile(const char* from, const char* to) {
    ServiceScope scope;
    ResolvedName source, target;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    char targetPath[pathCapacity];
    if (target.exists) {
        bool sameEntry = std::strcmp(source.path, target.path) == 0;
        if (!sameEntry) return errAccessDenied;
        // The same file under another spelling: the rename changes only its case.
        pathForNewName(target, to, targetPath);
        if (std::strcmp(targetPath, source.path) == 0) return 0;
    } else {
        std::memcpy(targetPath, target.path, static_cast<size_t>(target.length) + 1);
    }
    return renameNoReplace(source.path, targetPath);
}

// The replacement itself: target is where the new entry went.
DosError replaceByName(const char* from, const char* to, ResolvedName& target) {
    ResolvedName source;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    if (target.exists && (S_ISDIR(target.info.st_mode) || isReadOnlyFile(target.info))) return errAccessDenied;
    // The new file got the old one's owner and permissions when it was created, through
    // its descriptor: nothing is changed here by name.
    if (rename(source.path, target.path) != 0) return dosErrorFromErrno(errno);
    return 0;
}

DosError replaceFileUncommitted(const char* from, const char* to) {
    ServiceScope scope;
    ResolvedName target;
    return replaceByName(from, to, target);
}

DosError replaceFile(const char* from, const char* to) {
    ServiceScope scope;
    ResolvedName target;
    if (DosError failed = replaceByName(from, to, target)) return failed;
    // The new entry is only safe once the directory that holds it is on the disk.
    char directory[pathCapacity];
    directoryOf(target, directory);
    int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return dosErrorFromErrno(errno);
    DosError result = 0;
    if (fsync(descriptor) != 0 && errno != EINVAL) result = dosErrorFromErrno(errno);
    close(descriptor);
    return result;
}

DosError linkFile(const char* from, const char* to) {
    ServiceScope scope;
    ResolvedName source, target;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    if (target.exists) return errAccessDenied;
    // linkat without AT_SYMLINK_FOLLOW names `from` itself, never a link's target,
    // and never writes through an entry at `to`.
    if (linkat(AT_FDCWD, source.path, AT_FDCWD, target.path, 0) == 0) return 0;
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV) return errInvalidFunction;
    return dosErrorFromErrno(errno);
}

// What fileInfo and handleInfo tell of the file itself.
void describeFile(const struct stat& file, DosFileInfo& info) {
    info.links = static_cast<uint32_t>(file.st_nlink);
    info.readOnly = isReadOnlyFile(file);
    info.volume = static_cast<uint64_t>(file.st_dev);
    info.file = static_cast<uint64_t>(file.st_ino);
    info.size = static_cast<uint64_t>(file.st_size);
    info.owner = static_cast<uint32_t>(file.st_uid);
    info.ownedByRunner = file.st_uid == geteuid();
}

DosError fileInfo(const char* name, DosFileInfo* info) {
    Service service(openFiles);
    *info = DosFileInfo{};
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    if (!resolved.exists) return 0;
    struct stat entry;
    if (lstat(resolved.path, &entry) != 0) return errno == ENOENT ? 0 : dosErrorFromErrno(errno);
    info->exists = true;
    info->isLink = S_ISLNK(entry.st_mode);
    struct stat file;
    if (info->isLink && stat(resolved.path, &file) != 0) return 0;  // a link that leads nowhere
    if (!info->isLink) file = entry;
    info->kind = S_ISREG(file.st_mode) ? fileKindRegular : S_ISDIR(file.st_mode) ? fileKindDirectory : fileKindSpecial;
    describeFile(file, *info);
    return 0;
}

DosError handleInfo(DosHandle handle, DosFileInfo* info) {
    ServiceScope scope;
    *info = DosFileInfo{};
    int descriptor = descriptorOf(handle);
    if (descriptor < 0) return errInvalidHandle;
    if (DosError held = handOverHeldBytes(openFiles, handle)) return held;
    struct stat file;
    if (fstat(descriptor, &file) != 0) return dosErrorFromErrno(errno);
    info->exists = true;
    info->kind = S_ISREG(file.st_mode) ? fileKindRegular : S_ISDIR(file.st_mode) ? fileKindDirectory : fileKindSpecial;
    describeFile(file, *info);
    return 0;
}

// Walks the way from path to the file it leads to, link by link, and tells
// whether every symbolic link met belongs to root, to owner or to this user.
bool linksOnTheWayAreTrusted(const char* path, uid_t owner) {
    char way[pathCapacity];
    if (path[0] == '/') {
        std::snprintf(way, sizeof way, "%s", path);
    } else {
        char here[pathCapacity];
        if (getcwd(here, sizeof here) == nullptr) return false;
        if (std::snprintf(way, sizeof way, "%s/%s", here, path) >= static_cast<int>(sizeof way)) return false;
    }
    for (int hops = 0; hops < 40; ++hops) {
        // The first link among the way's leading parts, shortest first.
        std::size_t length = std::strlen(way);
        std::size_t end = 1;
        bool followed = false;
        while (end <= length) {
            while (end < length && way[end] != '/') ++end;
            char part[pathCapacity];
            std::memcpy(part, way, end);
            part[end] = 0;
            struct stat entry;
            if (lstat(part, &entry) != 0) return false;
            if (S_ISLNK(entry.st_mode)) {
                if (entry.st_uid != 0 && entry.st_uid != owner && entry.st_uid != geteuid()) return false;
                char target[pathCapacity];
                ssize_t n = readlink(part, target, sizeof target - 1);
                if (n <= 0) return false;
                target[n] = 0;
                char next[pathCapacity];
                const char* rest = way + end;
                int made;
                if (target[0] == '/') {
                    made = std::snprintf(next, sizeof next, "%s%s", target, rest);
                } else {
                    char* slash = std::strrchr(part, '/');
                    *slash = 0;
                    made = std::snprintf(next, sizeof next, "%s/%s%s", part, target, rest);
                }
                if (made < 0 || made >= static_cast<int>(sizeof next)) return false;
                std::memcpy(way, next, static_cast<std::size_t>(made) + 1);
                followed = true;
                break;
            }
            ++end;
        }
        if (!followed) return true;
    }
    return false;  // a loop, or a way too long to trust
}

DosError linkTarget(const char* name, char* target, int capacity) {
    ServiceScope scope;
    if (capacity <= 0) return errPathNotFound;
    target[0] = 0;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    struct stat entry;
    if (!resolved.exists || lstat(resolved.path, &entry) != 0 || !S_ISLNK(entry.st_mode)) {
        int length = static_cast<int>(std::strlen(name));
        if (length >= capacity) return errPathNotFound;
        std::memcpy(target, name, static_cast<size_t>(length) + 1);
        return 0;
    }
    char* real = realpath(resolved.path, nullptr);
    if (real == nullptr) return errno == ENOENT ? errFileNotFound : dosErrorFromErrno(errno);
    struct stat file;
    DosError result = stat(real, &file) == 0 ? 0 : dosErrorFromErrno(errno);
    // Every link on the way, the named one and each it leads on to (in the final
    // name or among the directories), must have been made by root, by the file's
    // owner or by the user running the program: one of another user's could aim
    // the program at any file.
    if (result == 0 && !linksOnTheWayAreTrusted(resolved.path, file.st_uid)) result = errAccessDenied;
    int length = static_cast<int>(std::strlen(real));
    if (result == 0 && length >= capacity) result = errPathNotFound;
    if (result == 0) std::memcpy(target, real, static_cast<size_t>(length) + 1);
    std::free(real);
    return result;
}

// A lease: an open that it holds off makes the kernel ask the holder to let go, and
// the kernel ends a lease not let go within /proc/sys/fs/lease-break-time (45 s by
// default).
DosError holdWriters(DosHandle handle) {
    ServiceScope scope;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0 || !holdsHandle(openFiles, handle)) return errInvalidHandle;
    FileAccess access = accessOf(openFiles, handle);
    if (access != FileAccess::read && access != FileAccess::readWrite) return errInvalidFunction;
    ignoreLeaseBreaks();
    if (fcntl(descriptor, F_SETLEASE, access == FileAccess::read ? F_RDLCK : F_WRLCK) == 0) return 0;
    // EAGAIN: another open stands in the way; EACCES, EPERM: neither the file's owner
    // nor allowed to hold leases; EINVAL: a file system without leases.
    return errno == EAGAIN || errno == EBUSY ? errAccessDenied : errInvalidFunction;
}

DosError releaseWriters(DosHandle handle) {
    ServiceScope scope;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0 || !holdsHandle(openFiles, handle)) return errInvalidHandle;
    if (fcntl(descriptor, F_SETLEASE, F_UNLCK) != 0) return dosErrorFromErrno(errno);
    return 0;
}

// While a lease is being broken, F_GETLEASE gives what it is to become: a write
// lease a read lease (a reader waits) or none (a writer waits), a read lease none.
// So a lease that reads as anything but the one taken has an open waiting on it,
// or has been ended by the system after the break time.
DosError holdWaitedOn(DosHandle handle, bool* waited) {
    ServiceScope scope;
    *waited = false;
    int descriptor = descriptorOf(handle);
    if (descriptor < 0 || !holdsHandle(openFiles, handle)) return errInvalidHandle;
    FileAccess access = accessOf(openFiles, handle);
    if (access != FileAccess::read && access != FileAccess::readWrite) return errInvalidFunction;
    int lease = fcntl(descriptor, F_GETLEASE);
    if (lease < 0) return errno == EINVAL ? errInvalidFunction : dosErrorFromErrno(errno);
    *waited = lease != (access == FileAccess::read ? F_RDLCK : F_WRLCK);
    return 0;
}

DosError lockDirectory(const char* fileInDirectory, bool wait, DosHandle* handle) {
    Service service(openFiles, handle);
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(fileInDirectory, resolved)) return failed;
    if (!tableHasRoom(openFiles)) return errTooManyOpenFiles;
    char directory[pathCapacity];
    directoryOf(resolved, directory);
    int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno == ENOENT ? errPathNotFound : dosErrorFromErrno(errno);
    // Anybody who may read the directory can lock it, so the wait has a bound; a
    // console interrupt ends it too, and the run then stops as this service returns.
    int64_t giveUp = nowMilliseconds() + waitBound;
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int lockErrno = errno;
        bool held = lockErrno == EWOULDBLOCK || lockErrno == EINTR;
        if (held && wait && !interruptPending() && nowMilliseconds() < giveUp) {
            timespec moment{0, 10000000L};
            nanosleep(&moment, nullptr);
            continue;
        }
        close(descriptor);
        return held ? errAccessDenied : dosErrorFromErrno(lockErrno);
    }
    *handle = claimHandle(openFiles, descriptor, FileAccess::directoryLock);
    return 0;
}

// Each directory on the way is opened as itself, relative to the one before, never
// through a link (O_NOFOLLOW), so the directory reached is the one the way names
// at this moment; fchdir then pins it.
DosError changeDirectory(const char* name) {
    Service service(openFiles);
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(name, resolved)) return failed;
    if (resolved.finalStart != resolved.length && !resolved.exists) return errPathNotFound;
    const char* way = resolved.length == 0 ? "." : resolved.path;
    int current = open(way[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return dosErrorFromErrno(errno);
    char component[pathCapacity];
    for (const char* rest = way; *rest != 0;) {
        while (*rest == '/') ++rest;
        std::size_t length = std::strcspn(rest, "/");
        if (length == 0) break;
        std::memcpy(component, rest, length);
        component[length] = 0;
        rest += length;
        int next = openat(current, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int openErrno = errno;
        // A link refuses with ELOOP, or with ENOTDIR beside O_DIRECTORY.
        struct stat entry;
        bool link = next < 0 && fstatat(current, component, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
        close(current);
        if (next < 0) {
            if (link || openErrno == ELOOP) return errAccessDenied;
            return openErrno == ENOENT || openErrno == ENOTDIR ? errPathNotFound : dosErrorFromErrno(openErrno);
        }
        current = next;
    }
    DosError result = fchdir(current) == 0 ? 0 : dosErrorFromErrno(errno);
    close(current);
    return result;
}

DosError commitDirectory(const char* fileInDirectory) {
    Service service(openFiles);
    if (service.held) return service.held;
    ResolvedName resolved;
    if (DosError failed = resolveName(fileInDirectory, resolved)) return failed;
    char directory[pathCapacity];
    directoryOf(resolved, directory);
    int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno == ENOENT ? errPathNotFound : dosErrorFromErrno(errno);
    // A file system that cannot sync a directory (EINVAL) has nothing more to give.
    DosError result = fsync(descriptor) != 0 && errno != EINVAL ? dosErrorFromErrno(errno) : 0;
    close(descriptor);
    return result;
}

DosDate getDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday)};
}

std::string_view commandTail() { return {commandTailText, static_cast<size_t>(commandTailLength)}; }

void consoleOut(char c) {
    ServiceScope scope;
    while (write(1, &c, 1) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void exitProcess(uint8_t code) {
    handOverAllHeldBytes(openFiles);  // failures no longer have anyone to hear them
    _exit(code);
}

void pause(uint16_t milliseconds) {
    ServiceScope scope;
    timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

void describeName(const char* name, char* text, uint16_t capacity) {
    if (capacity == 0) return;
    describeResolution(name, text, capacity);
}

void describeDirectoryRefusal(const char* name, char* text, uint16_t capacity) {
    if (capacity == 0) return;
    describeUnwritableDirectory(name, text, capacity);
}

void errorOut(const char* text) {
    ServiceScope scope;
    std::size_t length = std::strlen(text);
    while (length > 0) {
        ssize_t n = write(2, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody to tell
        text += n;
        length -= static_cast<std::size_t>(n);
    }
    while (write(2, "\n", 1) < 0 && errno == EINTR) {
    }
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
    .replaceFileUncommitted = replaceFileUncommitted,
    .lockDirectory = lockDirectory,
    .changeDirectory = changeDirectory,
    .commitDirectory = commitDirectory,
    .holdWriters = holdWriters,
    .releaseWriters = releaseWriters,
    .holdWaitedOn = holdWaitedOn,
    .getDate = getDate,
    .commandTail = commandTail,
    .consoleOut = consoleOut,
    .installHandlers = installSignalHandlers,
    .restoreHandlers = restoreSignalHandlers,
    .exitProcess = exitProcess,
    .pause = pause,
    .describeName = describeName,
    .describeDirectoryRefusal = describeDirectoryRefusal,
    .errorOut = errorOut,
    .readAhead = CachedServices::readAhead,
};

}  // namespace

constinit const DosServices* dos = &systemTable;

const DosServices& linuxServices() { return systemTable; }

void setProgramArguments(int argc, char** argv) {
    commandTailLength = 0;
    for (int i = 1; i < argc; ++i) {
        if (i > 1 && commandTailLength < commandTailCapacity) commandTailText[commandTailLength++] = ' ';
        for (const char* c = argv[i]; *c != 0 && commandTailLength < commandTailCapacity; ++c) {
            commandTailText[commandTailLength++] = *c;
        }
    }
}

// The simulated machine's service table. Each entry follows its Linux
// counterpart in common/dos/linux step by step, over the simulated kernel.
#include "services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "dos/linux/linux_errors.h"

namespace sim {
namespace {

// Implements the program's services over a simulated kernel and keeps the program's open handles.
// installServices resets the shared state below and points dos at the table; after that a typical
// service opens a Service guard, resolves its DOS name into a system path, calls the machine and
// maps the error it returns. The guard gives the scheduler its point and holds signals back until
// the outermost service ends. Written bytes wait in a slot's cache, so services that work by name
// write all held bytes out first. The state is global, so one program runs at a time.
constexpr int slotCount = 32;
// Handles 5 to 36 stand for slots 0 to 31, so handle 7 is slot 2. Handles 0 to 2 are the standard
// devices, which the services treat apart and which never have a slot.
constexpr DosHandle firstHandle = 5;
// Both the size of one read from the machine and the most that is held for writing. A count is 16
// bits wide, at most 65535, so a single write always fits into an empty cache of 65536 bytes.
constexpr std::size_t cacheSize = 64 * 1024;

enum class Access : uint8_t { read, write, readWrite, directoryLock };
// One cache serves both directions, never at once. With readAhead the machine's file position lies
// ahead of the program's by the unread bytes; with writeBehind it lies behind by the held bytes.
// Whoever changes direction must first settle that difference, with rewindReadAhead or writeHeld.
enum class CacheUse : uint8_t { empty, readAhead, writeBehind };

// An open handle. The slot owns its description, and the second one in hold if there is one;
// releaseSlot closes both. A slot that is not in use has the default values, which is what claim
// and the hold of writers start from.
struct Slot {
    bool inUse = false;
    bool regular = false;
    Access access = Access::read;
    CacheUse use = CacheUse::empty;
    int description = -1;
    std::string cache;
    // The first byte of the cache that the program has not read yet; it has a meaning only with
    // readAhead.
    std::size_t start = 0;
    // Windows: the hold of writers made of share modes (see holdWriters).
    bool writersHeld = false;
    // The second description that denies writing, for a slot open for reading. It stays -1 when
    // the slot's own share mode was changed instead, and releaseWriters tells the two ways apart
    // by it.
    int hold = -1;
    // The share mode to give back to the handle when a hold made by changing it ends.
    int sharedBefore = shareAll;
};

Machine* machine = nullptr;
PointHost* host = nullptr;
ProgramProcess program;
Slot slots[slotCount];
void (*interruptHandler)(uint8_t) = nullptr;
// How many services are running inside each other. Only the outermost one is a point for the
// scheduler and delivers signals as it returns.
int serviceDepth = 0;
bool inHandler = false;
int pendingSignal = 0;  // the exit status asked for, 0 while none waits

// Signal 2 gives 255, every other signal 128 plus its number: 15 gives 143. The result is never 0
// for a real signal, so 0 can mean that none waits.
int exitStatusOf(int signalNumber) { return signalNumber == 2 ? 255 : 128 + signalNumber; }

// Runs the handler for a waiting signal, but not inside a service, not inside the handler itself
// and not before a handler is installed. In those cases the signal stays waiting and a later call
// delivers it.
void deliverPending() {
    if (pendingSignal == 0 || serviceDepth > 0 || inHandler || interruptHandler == nullptr) return;
    uint8_t code = static_cast<uint8_t>(pendingSignal);
    // Cleared before the handler runs, so that a signal raised during the handler is recorded as a
    // new one instead of being wiped out afterwards.
    pendingSignal = 0;
    inHandler = true;
    // A handler may end the program through exitProcess, which throws. The destructor resets
    // inHandler on that way out as well; a plain assignment after the call would be skipped.
    struct Done {
        ~Done() { inHandler = false; }
    } done;
    interruptHandler(code);
}

// One service: a point for the scheduler, then the work, inside which a signal
// is held until the outermost service returns.
struct Service {
    explicit Service(const char* name) {
        // The point comes first, so a signal the host raises there reaches the handler before the
        // service has done any work. The depth is raised last: if the handler throws, no
        // destructor runs for this object and the count is still right.
        if (serviceDepth == 0) host->atPoint(name);
        deliverPending();
        ++serviceDepth;
    }
    // The handler called here may throw to end the program, which a destructor forbids unless it
    // is declared noexcept(false). While another exception is already unwinding the stack,
    // delivery is left out, since a second one would terminate the whole process.
    ~Service() noexcept(false) {
        --serviceDepth;
        if (serviceDepth == 0 && std::uncaught_exceptions() == 0) deliverPending();
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

// A sharing violation (the Windows model's) is 5, as the Windows table maps it.
DosError mapped(int error) { return error == eShare ? errAccessDenied : dosErrorFromErrno(error); }

bool onWindows() { return machine->options.windows; }

// --- DOS names ---------------------------------------------------------------

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only the letters A to Z; all other bytes, those of accented letters among them, must be
// equal.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }
// The second character is read only when the first is a letter, so an empty name is no danger to
// the read.
bool hasDrive(const char* name) {
    char c = name[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && name[1] == ':';
}

struct Resolved {
    std::string path;
    // Where the final component begins in path: 6 for "/data/LOG.TXT". When it equals the length
    // of path, the name has no final component, as with a root or an existing directory written
    // with a separator at its end. Callers that need a file name test for exactly that.
    std::size_t finalStart = 0;
    bool exists = false;
    int inode = -1;      // what the name leads to, links followed; -1 for a dangling link
    bool isLink = false;  // the final entry itself is a symbolic link
};

// Gives the inode's number, or a negative value when the path leads nowhere. An empty path means
// the current directory. With follow false, a link at the end is found as itself, so even a
// dangling one is found.
int lookupPath(std::string_view path, bool follow) {
    int error = 0;
    return machine->lookup(program.pid, path.empty() ? std::string_view(".") : path, follow, &error);
}

void appendComponent(std::string& path, std::string_view text) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += text;
}

// The name as the system's table turns it into a path: a drive's variable, then
// each component exactly, or the first entry in byte order that matches it
// without regard to case.
DosError resolve(const char* name, Resolved& out) {
    out = Resolved{};
    const char* rest = name;
    if (hasDrive(name)) {
        // Clearing this bit turns a lower-case letter into its capital, 'c' (0x63) into 'C'
        // (0x43). hasDrive has already made sure that it is a letter.
        char letter = static_cast<char>(name[0] & ~0x20);
        const std::string* root = nullptr;
        // The search does not stop at the first hit, so if a letter is listed twice the last entry
        // counts.
        for (const auto& [drive, path] : program.environment.drives) {
            if (drive == letter) root = &path;
        }
        if (root == nullptr || root->empty()) return errPathNotFound;
        out.path = *root;
        rest = name + 2;
    } else if (isSeparator(name[0])) {
        out.path.push_back('/');
    }
    for (;;) {
        while (isSeparator(*rest)) ++rest;
        std::size_t length = 0;
        while (rest[length] != 0 && !isSeparator(rest[length])) ++length;
        const char* after = rest + length;
        while (isSeparator(*after)) ++after;
        bool isFinal = *after == 0;
        // Nothing is left of the name: it was empty, a bare drive or root, or a directory followed
        // by separators. The name then stands for the directory in path itself. exists stays false
        // here, so callers have to look at finalStart before they rely on it.
        if (length == 0) {
            out.finalStart = out.path.size();
            return 0;
        }
        std::string_view component(rest, length);
        std::size_t before = out.path.size();
        // The component's place in the path, counting the slash that appendComponent puts in front
        // of it when the path does not end in one.
        std::size_t start = before + (!out.path.empty() && out.path.back() != '/' ? 1 : 0);
        appendComponent(out.path, component);
        // Links are not followed, so a dangling link counts as an entry that is there. The path is
        // cut back right after, because the search below needs the directory alone.
        bool exact = lookupPath(out.path, false) >= 0;
        out.path.resize(before);
        // The one entry of the directory that answers to the component in any case;
        // two such entries (DOWNLOAD.TXT and download.txt) refuse the name.
        int directory = lookupPath(out.path, true);
        const std::string* match = nullptr;
        int matches = 0;
        if (directory >= 0 && machine->inode(directory).kind == Kind::directory) {
            for (const Entry& e : machine->inode(directory).entries) {
                if (!sameIgnoringCase(e.name, component)) continue;
                ++matches;
                if (match == nullptr || e.name < *match) match = &e.name;
            }
        }
        // The exactly spelled entry is counted too, so an exact name is refused as well when a
        // second entry differs from it only in case.
        if (matches > 1) return errAccessDenied;
        bool found = exact || matches == 1;
        // An exact entry keeps the given spelling, and a match in another case takes the entry's
        // own. With neither, the given spelling stays, and a file created under the name gets it.
        appendComponent(out.path, exact || match == nullptr ? component : std::string_view(*match));
        int target = found ? lookupPath(out.path, true) : -1;
        bool endsInSeparator = rest[length] != 0;
        bool isDirectory = target >= 0 && machine->inode(target).kind == Kind::directory;
        // A final component normally ends the walk here. Only an existing directory written with a
        // separator at its end goes round once more, finds nothing left and returns above with no
        // final component. A file or a missing name with such a separator is a path not found.
        if (isFinal && !(endsInSeparator && found && isDirectory)) {
            if (endsInSeparator) return errPathNotFound;
            out.finalStart = start;
            out.exists = found;
            if (found) {
                // The target is -1 for a dangling link, although exists is true. Callers therefore
                // have to check both, or go through infoOf.
                out.inode = target;
                int self = lookupPath(out.path, false);
                out.isLink = self >= 0 && machine->inode(self).kind == Kind::symlink;
            }
            return 0;
        }
        // A component in the middle has to lead to a directory; a link to one will do, since
        // target was looked up with links followed.
        if (!found || !isDirectory) return errPathNotFound;
        rest = after;
    }
}

// The directory that holds the final entry: "/data" for "/data/LOG.TXT", "/" for "/LOG.TXT", whose
// only slash must stay, and "." for a bare "LOG.TXT". For a name without a final component it is
// the named directory itself.
std::string directoryOf(const Resolved& name) {
    std::size_t end = name.finalStart;
    if (end > 1 && name.path[end - 1] == '/') --end;
    if (end == 0) return ".";
    return name.path.substr(0, end);
}

// Where the final component starts in the name as the caller wrote it, unlike finalStart, which
// counts in the resolved path. "C:\LOGS\A.TXT" gives 8 and "C:A.TXT" gives 2.
int finalOffset(const char* name) {
    int offset = hasDrive(name) ? 2 : 0;
    for (int i = 0; name[i] != 0; ++i) {
        if (isSeparator(name[i])) offset = i + 1;
    }
    return offset;
}

// Null for a missing name and for a dangling link alike. The tests below accept null and answer
// false.
const Inode* infoOf(const Resolved& r) { return r.exists && r.inode >= 0 ? &machine->inode(r.inode) : nullptr; }
bool isDirectory(const Inode* node) { return node && node->kind == Kind::directory; }
bool isRegular(const Inode* node) { return node && node->kind == Kind::regular; }
// Read-only means that nobody has a write bit: mode 0444 is, 0644 is not. Directories and special
// files never count as read-only.
bool isReadOnly(const Inode* node) { return isRegular(node) && (node->mode & 0222) == 0; }

// --- handles and their caches -------------------------------------------------

Slot* slotOf(DosHandle handle) {
    if (handle < firstHandle || handle >= firstHandle + slotCount) return nullptr;
    Slot& slot = slots[handle - firstHandle];
    return slot.inUse ? &slot : nullptr;
}

// Asked before a file is opened, so that claim is sure to find a slot. A claim that failed later
// would leave a description that no slot owns.
bool tableHasRoom() {
    return std::any_of(std::begin(slots), std::end(slots), [](const Slot& s) { return !s.inUse; });
}

// Hands the description over to the lowest free slot, so the number of a closed handle is soon
// used again. A directory lock is never marked regular, whatever it was opened on.
DosHandle claim(int description, Access access) {
    for (int i = 0; i < slotCount; ++i) {
        if (slots[i].inUse) continue;
        bool regular = access != Access::directoryLock &&
                       machine->inode(machine->description(description).inode).kind == Kind::regular;
        slots[i] = Slot{true, regular, access, CacheUse::empty, description, {}, 0};
        return static_cast<DosHandle>(firstHandle + i);
    }
    return noHandle;
}

// Sends the held bytes to the machine at its current position. The cache is emptied whether or not
// the write succeeds, so an error is reported once, by the service that happened to cause the
// write, and the bytes are not sent a second time.
DosError writeHeld(Slot& slot) {
    if (slot.use != CacheUse::writeBehind) return 0;
    std::size_t written = 0;
    int error = machine->write(slot.description, slot.cache, &written);
    slot.use = CacheUse::empty;
    slot.cache.clear();
    slot.start = 0;
    return error ? mapped(error) : 0;
}

// Goes on through all slots after a failure and returns the first error. Services that work by
// name need it because the file they find may have bytes waiting under any handle.
DosError writeAllHeld() {
    DosError first = 0;
    for (Slot& slot : slots) {
        if (!slot.inUse) continue;
        DosError result = writeHeld(slot);
        if (first == 0) first = result;
    }
    return first;
}

// Takes the machine's position back to where the program has read to. With 1000 bytes cached and
// 300 of them read, the machine stands at 1000 and is moved back by 700. Without this a following
// write would land too far on.
void rewindReadAhead(Slot& slot) {
    if (slot.use != CacheUse::readAhead) return;
    int64_t unread = static_cast<int64_t>(slot.cache.size() - slot.start);
    slot.use = CacheUse::empty;
    slot.cache.clear();
    slot.start = 0;
    int64_t position = 0;
    if (unread > 0) machine->seek(slot.description, -unread, 1, &position);
}

// The descriptions are closed and the slot is freed even when the held bytes could not be written.
// The error is returned all the same, but the handle is gone by then.
DosError releaseSlot(Slot& slot) {
    DosError result = writeHeld(slot);
    if (slot.hold >= 0) machine->close(slot.hold);
    machine->close(slot.description);
    slot = Slot{};
    return result;
}

// --- waits ------------------------------------------------------------------

// A non-blocking open that a lease refuses is tried again every millisecond
// until the lease is gone, unless a signal waits.
int openRetrying(std::string_view path, Machine::OpenFlags flags, int* description) {
    int64_t giveUp = machine->now + waitBound;
    for (int tries = 0;; ++tries) {
        bool wouldWait = false;
        int error = machine->open(program.pid, path, flags, description, &wouldWait);
        // No need to wait: the open has either succeeded or failed for good, and error says which.
        if (!wouldWait) return error;
        // A waiting signal ends the retries, so that the service can return and the handler can
        // run.
        if (flags.nonBlocking && pendingSignal != 0) return eAgain;
        // Tried again for at most the bound: a holder that takes a new lease whenever
        // it gives one up would hold the open off for ever.
        if (flags.nonBlocking && machine->now >= giveUp) return eAcces;
        if (!flags.nonBlocking && pendingSignal != 0) return eIntr;
        // Looked at every millisecond; a wait that goes on is stepped in tens of
        // them, which nothing that waits could tell apart.
        host->waitTick(tries < 20 ? 1 : 10, true);
    }
}

DosError openResolved(const std::string& path, Machine::OpenFlags flags, Access access, int lockKind, DosHandle* handle) {
    if (!tableHasRoom()) return errTooManyOpenFiles;
    // Opens that only read, and opens of an existing file that must not be a link, are made
    // without blocking and then checked. The check looks at the inode that was actually opened,
    // not at the name, which another process may have changed since it was resolved.
    bool reading = !flags.write;
    bool ownFile = flags.noFollow && !flags.create;
    bool checked = reading || ownFile;
    flags.nonBlocking = checked;
    int description = -1;
    int error = openRetrying(path, flags, &description);
    // With noFollow the open reports a link at the end as eLoop; for the caller that is a refusal
    // like any other forbidden file.
    if (error) return error == eLoop && ownFile ? errAccessDenied : mapped(error);
    if (checked) {
        const Inode& node = machine->inode(machine->description(description).inode);
        // A file opened for writing under the no-link rule must have no second name, since writing
        // through this one would change the file under the other too. Reading changes nothing, so
        // any number of names will do.
        bool oneName = reading || !ownFile || machine->nameCount(node.id) == 1;
        if (node.kind != Kind::regular || !oneName) {
            machine->close(description);
            return errAccessDenied;
        }
    }
    // On Windows the share modes are the sharing; elsewhere flock stands for them.
    bool wouldWait = false;
    // The lock is tried without waiting. If another open file holds one that conflicts, the
    // description is closed again and the open fails.
    if (int locked = onWindows() ? 0 : machine->flock(description, lockKind, false, &wouldWait)) {
        machine->close(description);
        return mapped(locked);
    }
    *handle = claim(description, access);
    return 0;
}

// Whether the entry a name found may lend a new file its owner and permissions:
// only a regular file that is that entry itself (no link) and has no other name,
// since one of several names may be another user's, linked in.
const Inode* lender(const Resolved& r) {
    if (!r.exists || r.isLink || r.inode < 0) return nullptr;
    const Inode& node = machine->inode(r.inode);
    return node.kind == Kind::regular && machine->nameCount(node.id) == 1 ? &node : nullptr;
}

// The new file gets the model's permissions, and its owner where the run may give
// files away, through its descriptor.
DosError takeOwnerAndMode(int description, const Inode& model) {
    int error = machine->chown(description, model.owner);
    // ePerm only means that this run may not give files away. The new file then stays the runner's
    // and still gets the model's mode below.
    if (error && error != ePerm) return mapped(error);
    if (int failed = machine->chmod(description, model.mode & 0777)) return mapped(failed);
    return 0;
}

// --- the services -------------------------------------------------------------

DosError openFile(const char* name, uint8_t accessMode, DosHandle* handle) {
    Service service("openFile");
    *handle = noHandle;
    // The low three bits are the access and bits 4 to 6 the sharing; bit 3 must be clear. 0x42 is
    // access 2, reading and writing, with sharing 4.
    int access = accessMode & 0x07;
    int sharing = (accessMode >> 4) & 0x07;
    bool noLink = (accessMode & openNoLink) != 0;
    if (access > 2 || sharing > 4 || (accessMode & 0x08) != 0) return errInvalidAccessCode;
    // Another handle may hold bytes for this very file. They must be in it before the new handle
    // reads, and a failure to write them stops the open.
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    // The name stands for a directory itself, which cannot be opened as a file; the error only
    // tells whether it is there.
    if (r.finalStart == r.path.size()) return lookupPath(r.path, true) >= 0 ? errAccessDenied : errPathNotFound;
    if (!r.exists) return errFileNotFound;
    const Inode* node = infoOf(r);
    if (isDirectory(node)) return errAccessDenied;
    if (noLink && r.isLink) return errAccessDenied;
    if (access == 0 && node && !isRegular(node) && node->kind != Kind::symlink) return errAccessDenied;
    if (access != 0 && isReadOnly(node)) return errAccessDenied;
    Machine::OpenFlags flags;
    flags.read = access != 1;
    flags.write = access != 0;
    flags.noFollow = noLink;
    static constexpr Access accesses[] = {Access::read, Access::write, Access::readWrite};
    // Windows: the DOS sharing code as the Windows table gives it to CreateFileA.
    static constexpr int shares[] = {shareAll, 0, shareRead | shareDelete, shareWrite | shareDelete, shareAll};
    flags.share = shares[sharing];
    // Sharing 1 to 3 denies something to others and takes the exclusive lock, while 0 and 4 take
    // the shared one. Two opens with 0 or 4 can thus stand side by side, and one with 1 to 3
    // stands alone.
    bool denies = sharing >= 1 && sharing <= 3;
    return openResolved(r.path, flags, accesses[access], denies ? flockExclusive : flockShared, handle);
}

DosError createFile(const char* name, DosHandle* handle) {
    Service service("createFile");
    *handle = noHandle;
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    const Inode* node = infoOf(r);
    // A dangling link has no node and passes this test, so what becomes of it is left to the open
    // below.
    if (r.exists && (isDirectory(node) || isReadOnly(node))) return errAccessDenied;
    if (r.finalStart == r.path.size()) return errPathNotFound;
    Machine::OpenFlags flags;
    flags.write = true;
    flags.create = true;
    DosError result = openResolved(r.path, flags, Access::readWrite, flockShared, handle);
    if (result != 0) return result;
    // The file is emptied only after the open and its lock have succeeded. A file that someone
    // else has locked is therefore refused with its contents still there.
    machine->truncate(slotOf(*handle)->description, 0);
    return 0;
}

// Fails if any entry, even a dangling link, already has the name, so the file handed out is always
// a new one. It has no Service guard, because its callers already run inside one.
DosError createExclusive(const std::string& path, DosHandle* handle) {
    Machine::OpenFlags flags;
    flags.write = true;
    flags.create = true;
    flags.exclusive = true;
    flags.noFollow = true;
    return openResolved(path, flags, Access::readWrite, flockShared, handle);
}

// Creates a new file beside the target, so that it can later replace it by a rename within one
// directory. With process 12, "C:\LOGS\A.TXT" gives "C:\LOGS\A.TXT.12-0.tmp". The caller's own
// drive and directory stay in front, so tempName works as a DOS name.
DosError createTemp(const char* targetName, char* tempName, DosHandle* handle) {
    Service service("createTemp");
    *handle = noHandle;
    tempName[0] = 0;
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(targetName, r)) return failed;
    if (r.finalStart == r.path.size()) return errPathNotFound;
    const Inode* node = infoOf(r);
    if (r.exists && isReadOnly(node)) return errAccessDenied;
    if (!tableHasRoom()) return errTooManyOpenFiles;
    int givenPrefix = finalOffset(targetName);
    std::string finalComponent = r.path.substr(r.finalStart);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%d-%d.tmp", program.pid, attempt);
        std::string newFinal = finalComponent + suffix;
        // Checked before the file is created, so that none is left behind under a name the caller
        // could not be told. One byte is kept for the terminating zero.
        if (givenPrefix + newFinal.size() > static_cast<std::size_t>(tempNameCapacity - 1)) return errPathNotFound;
        std::string path = r.path.substr(0, r.finalStart) + newFinal;
        DosError result = createExclusive(path, handle);
        if (result == 0 && !onWindows() && lender(r) != nullptr) {
            result = takeOwnerAndMode(slotOf(*handle)->description, *lender(r));
            if (result != 0) {
                // On failure the new file is closed, its handle taken back and its name removed,
                // so the caller has nothing to tidy up.
                releaseSlot(*slotOf(*handle));
                *handle = noHandle;
                machine->unlink(program.pid, path);
                return result;
            }
        }
        if (result == 0) {
            std::memcpy(tempName, targetName, static_cast<std::size_t>(givenPrefix));
            std::memcpy(tempName + givenPrefix, newFinal.c_str(), newFinal.size() + 1);
            return 0;
        }
        // Another number helps only if the name was taken. When the directory cannot be found or
        // holds no such entry, the failure had another cause and is returned at once.
        int error = 0;
        std::string unused;
        int parent = machine->parentOf(program.pid, path, &unused, &error);
        if (parent < 0 || machine->entryIn(parent, unused) == nullptr) return result;
    }
    return errAccessDenied;
}

DosError createNew(const char* name, const char* likeName, DosHandle* handle) {
    Service service("createNew");
    *handle = noHandle;
    if (DosError held = writeAllHeld()) return held;
    Resolved r, model;
    if (DosError failed = resolve(name, r)) return failed;
    if (r.finalStart == r.path.size()) return errPathNotFound;
    if (r.exists) return errAccessDenied;
    // A likeName that two entries answer to is refused as any such name is.
    DosError likeFailed = likeName != nullptr ? resolve(likeName, model) : errFileNotFound;
    if (likeFailed == errAccessDenied) return likeFailed;
    bool hasLike = likeFailed == 0 && isRegular(infoOf(model));
    // A read-only model refuses the new file, just as a read-only target refuses createTemp.
    if (hasLike && isReadOnly(infoOf(model))) return errAccessDenied;
    // Windows' new files get what their directory gives every new file.
    const Inode* lends = hasLike && !onWindows() ? lender(model) : nullptr;
    DosError result = createExclusive(r.path, handle);
    if (result != 0 || lends == nullptr) return result;
    result = takeOwnerAndMode(slotOf(*handle)->description, *lends);
    if (result != 0) {
        releaseSlot(*slotOf(*handle));
        *handle = noHandle;
        machine->unlink(program.pid, r.path);
    }
    return result;
}

DosError readFile(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    Service service("readFile");
    *got = 0;
    // Reading the standard input succeeds with no bytes, which a program takes as the end of the
    // file.
    if (handle <= 2) return handle == 0 ? 0 : errAccessDenied;  // the standard input is the null device
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    // The usual case: the whole request is already in the cache and the machine is not asked. The
    // access test can wait until after it, because only a slot that may read ever gets a
    // read-ahead cache.
    if (slot->use == CacheUse::readAhead && slot->cache.size() - slot->start >= count) {
        std::memcpy(buffer, slot->cache.data() + slot->start, count);
        slot->start += count;
        *got = count;
        return 0;
    }
    if (slot->access == Access::write || slot->access == Access::directoryLock) return errAccessDenied;
    // Bytes still held for writing go out first; they move the machine's position to where this
    // read has to begin.
    if (DosError held = writeHeld(*slot)) return held;
    auto* out = static_cast<char*>(buffer);
    uint16_t served = 0;
    std::string block;
    // Takes from the cache and refills it until the count is met or the file ends. With 300 bytes
    // cached and 1000 wanted, it copies 300, reads a new block and copies 700 from it, leaving
    // start at 700 if the block was long enough.
    while (served < count) {
        if (slot->use == CacheUse::readAhead && slot->start < slot->cache.size()) {
            std::size_t take = std::min<std::size_t>(slot->cache.size() - slot->start, count - served);
            std::memcpy(out + served, slot->cache.data() + slot->start, take);
            slot->start += take;
            served = static_cast<uint16_t>(served + take);
            continue;
        }
        // Used up: ask the system again, so what was appended meanwhile is seen.
        int error = machine->read(slot->description, &block, cacheSize);
        if (error || block.empty()) {
            slot->use = CacheUse::empty;
            slot->cache.clear();
            slot->start = 0;
            // An error is reported only if nothing was served. Otherwise the bytes already copied
            // are returned as a short read, and the next call asks the machine again.
            if (error && served == 0) return mapped(error);
            break;
        }
        slot->use = CacheUse::readAhead;
        slot->cache = block;
        slot->start = 0;
    }
    *got = served;
    return 0;
}

DosError writeFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    Service service("writeFile");
    *written = 0;
    if (handle == 1 || handle == 2) {
        (handle == 1 ? program.console : program.errors).append(static_cast<const char*>(buffer), count);
        *written = count;
        return 0;
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (slot->access == Access::read || slot->access == Access::directoryLock) return errAccessDenied;
    rewindReadAhead(*slot);
    // As in DOS, a write of no bytes cuts or extends the file to the current position. The held
    // bytes are written first, because only then is the machine's position the program's.
    if (count == 0) {
        if (DosError held = writeHeld(*slot)) return held;
        int64_t here = 0;
        machine->seek(slot->description, 0, 1, &here);
        if (int error = machine->truncate(slot->description, here)) return mapped(error);
        return 0;
    }
    if (slot->use == CacheUse::writeBehind && slot->cache.size() + count > cacheSize) {
        if (DosError held = writeHeld(*slot)) return held;
    }
    // The call succeeds as soon as the bytes are in the cache. An error in writing them shows up
    // later, in the service that empties the cache.
    slot->cache.append(static_cast<const char*>(buffer), count);
    slot->use = CacheUse::writeBehind;
    *written = count;
    return 0;
}

// As O_APPEND for the one write: the machine finds the end as it writes.
DosError appendToFile(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written) {
    Service service("appendToFile");
    *written = 0;
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (slot->access == Access::read || slot->access == Access::directoryLock) return errAccessDenied;
    rewindReadAhead(*slot);
    // Earlier writes must reach the machine before append mode is set, or they would go to the end
    // of the file instead of to their own place.
    if (DosError held = writeHeld(*slot)) return held;
    bool wasAppending = machine->description(slot->description).append;
    machine->setAppend(slot->description, true);
    std::size_t done = 0;
    int error = machine->write(slot->description, std::string_view(static_cast<const char*>(buffer), count), &done);
    // Set back before the error is looked at, so a failed append does not leave the handle in
    // append mode.
    machine->setAppend(slot->description, wasAppending);
    *written = static_cast<uint16_t>(done);
    return error ? mapped(error) : 0;
}

// Lends the program the cache itself instead of copying from it; the view holds until the next
// service that changes this cache. There is no Service guard, so this is no point for the
// scheduler and delivers no signal.
DosError readAhead(DosHandle handle, int32_t advance, DosReadAhead* view) {
    *view = DosReadAhead{nullptr, 0};
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return handle <= 2 ? 0 : errInvalidHandle;
    if (slot->use != CacheUse::readAhead) return 0;
    // Steps over what the program has used of the last view. With 1000 bytes cached and start at
    // 300, an advance of 50 gives the 650 bytes from 350 on. An advance that leaves the cache,
    // such as -301, moves nothing and gives an empty view.
    int64_t place = static_cast<int64_t>(slot->start) + advance;
    if (place < 0 || place > static_cast<int64_t>(slot->cache.size())) return 0;
    slot->start = static_cast<std::size_t>(place);
    *view = DosReadAhead{reinterpret_cast<const uint8_t*>(slot->cache.data()) + slot->start,
                         static_cast<uint32_t>(slot->cache.size() - slot->start)};
    return 0;
}

DosError commitFile(DosHandle handle) {
    Service service("commitFile");
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return handle <= 2 ? 0 : errInvalidHandle;
    // The sync covers only what the machine has been given, so the held bytes have to go first.
    if (DosError held = writeHeld(*slot)) return held;
    machine->fsync(slot->description);
    return 0;
}

DosError closeFile(DosHandle handle) {
    Service service("closeFile");
    // The standard handles have no slot to free; closing them succeeds and does nothing.
    if (handle < firstHandle) return 0;
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    return releaseSlot(*slot);
}

DosError movePointer(DosHandle handle, int64_t offset, uint8_t origin, int64_t* position) {
    Service service("movePointer");
    if (handle == 0) {
        *position = 0;  // the null device
        return 0;
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (origin > seekFromEnd) return errInvalidFunction;
    if (DosError held = writeHeld(*slot)) return held;
    // The machine stands past the unread bytes, so a move from the current place has to allow for
    // them. With the machine at 1000 and 700 bytes unread, the program is at 300; its move of 50
    // becomes -650 and ends at 350.
    int64_t unread = slot->use == CacheUse::readAhead ? static_cast<int64_t>(slot->cache.size() - slot->start) : 0;
    int64_t result = 0;
    int error = machine->seek(slot->description, origin == seekFromCurrent ? offset - unread : offset, origin, &result);
    if (error) return errSeek;
    // Dropped only after the seek has succeeded. When a seek fails, the read-ahead cache is kept
    // and the program's place is unchanged.
    slot->use = CacheUse::empty;
    slot->cache.clear();
    slot->start = 0;
    *position = result;
    return 0;
}

DosError deviceInfo(DosHandle handle, uint16_t* info) {
    Service service("deviceInfo");
    *info = 0;
    if (handle <= 2) {
        *info = deviceIsCharacter;
        return 0;
    }
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    Kind kind = machine->inode(machine->description(slot->description).inode).kind;
    if (kind == Kind::fifo) *info = deviceIsCharacter;
    return 0;
}

DosError deleteFile(const char* name) {
    Service service("deleteFile");
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    if (!r.exists) return errFileNotFound;
    const Inode* node = infoOf(r);
    // For a link it is the file it leads to that is tested. A dangling link has no node and passes
    // both tests.
    if (isDirectory(node) || isReadOnly(node)) return errAccessDenied;
    if (int error = machine->unlink(program.pid, r.path)) return mapped(error);
    return 0;
}

// The part that renaming, replacing and linking share: the source must exist and the target must
// name an entry, not just a directory. Whether the target may exist already is left to each
// caller.
DosError resolveMove(const char* from, const char* to, Resolved& source, Resolved& target) {
    if (DosError held = writeAllHeld()) return held;
    if (DosError failed = resolve(from, source)) return failed;
    if (!source.exists) return errFileNotFound;
    if (DosError failed = resolve(to, target)) return failed;
    if (target.finalStart == target.path.size()) return errPathNotFound;
    return 0;
}

DosError renameFile(const char* from, const char* to) {
    Service service("renameFile");
    Resolved source, target;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    std::string targetPath = target.path;
    if (target.exists) {
        // Two spellings of one entry resolve to the same path. Any other target that exists is
        // refused, since a rename here never replaces a file.
        if (source.path != target.path) return errAccessDenied;
        // The same file under another spelling: the rename changes only its case.
        targetPath = target.path.substr(0, target.finalStart) + (to + finalOffset(to));
        if (targetPath == source.path) return 0;
    }
    if (int error = machine->rename(program.pid, source.path, targetPath, true)) return mapped(error);
    return 0;
}

// The replacement itself: target is where the new entry went.
DosError replaceByName(const char* from, const char* to, Resolved& target) {
    Resolved source;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    const Inode* node = infoOf(target);
    // A link as the target is judged by the file it leads to; a dangling one passes.
    if (target.exists && (isDirectory(node) || isReadOnly(node))) return errAccessDenied;
    if (onWindows()) {
        // A handle that does not share deleting refuses the replacement: it is
        // tried again every 10 ms for half a second, unless a signal waits.
        for (int attempt = 1;; ++attempt) {
            int error = machine->rename(program.pid, source.path, target.path, false);
            if (error == 0) return 0;
            if (error != eShare || attempt == 50 || pendingSignal != 0) return mapped(error);
            host->waitTick(10, true);
        }
    }
    if (int error = machine->rename(program.pid, source.path, target.path, false)) return mapped(error);
    return 0;
}

DosError replaceFile(const char* from, const char* to) {
    Service service("replaceFile");
    Resolved target;
    if (DosError failed = replaceByName(from, to, target)) return failed;
    // The new entry is only safe once the directory that holds it is on the disk.
    if (int error = machine->fsyncPath(program.pid, directoryOf(target))) return mapped(error);
    return 0;
}

// Like replaceFile but without the sync of the directory. A caller that needs the new entry to
// outlast a power cut has to call commitDirectory afterwards.
DosError replaceFileUncommitted(const char* from, const char* to) {
    Service service("replaceFileUncommitted");
    Resolved target;
    return replaceByName(from, to, target);
}

DosError linkFile(const char* from, const char* to) {
    Service service("linkFile");
    Resolved source, target;
    if (DosError failed = resolveMove(from, to, source, target)) return failed;
    if (target.exists) return errAccessDenied;
    int error = machine->link(program.pid, source.path, target.path);
    if (error == 0) return 0;
    // Kept apart from the other refusals, so that a caller can tell a link that cannot be made
    // here from one that was merely turned down.
    if (error == ePerm) return errInvalidFunction;
    return mapped(error);
}

// What fileInfo and handleInfo tell of the file itself.
void describe(const Inode& node, DosFileInfo& info) {
    info.kind = node.kind == Kind::regular ? fileKindRegular
                : node.kind == Kind::directory ? fileKindDirectory
                                               : fileKindSpecial;
    info.links = static_cast<uint32_t>(machine->nameCount(node.id));
    info.readOnly = isReadOnly(&node);
    // All files lie on one volume, so the inode's number alone tells whether two names or handles
    // lead to the same file.
    info.volume = 1;
    info.file = static_cast<uint64_t>(node.id);
    info.size = node.data.size();
    // Windows' files have no owners here: every file is the runner's.
    info.owner = onWindows() ? 0 : static_cast<uint32_t>(node.owner);
    info.ownedByRunner = onWindows() || node.owner == machine->process(program.pid).uid;
}

DosError fileInfo(const char* name, DosFileInfo* info) {
    Service service("fileInfo");
    *info = DosFileInfo{};
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    // A missing file is not an error: the call succeeds and exists stays false. Errors are left
    // for names that cannot be resolved.
    if (!r.exists) return 0;
    info->exists = true;
    info->isLink = r.isLink;
    const Inode* node = infoOf(r);
    // exists and isLink are set by now, while the size, kind and owner keep their defaults, as
    // there is no file to take them from.
    if (node == nullptr) return 0;  // a link that leads nowhere
    describe(*node, *info);
    return 0;
}

DosError handleInfo(DosHandle handle, DosFileInfo* info) {
    Service service("handleInfo");
    *info = DosFileInfo{};
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    // The size reported must include the bytes still held. The handle says which slot matters, so
    // only that one is written, where fileInfo has to write them all.
    if (DosError held = writeHeld(*slot)) return held;
    const Inode& node = machine->inode(machine->description(slot->description).inode);
    info->exists = true;
    describe(node, *info);
    return 0;
}

// The way from path to the file it leads to, link by link: the file's system
// path, and whether every link met belongs to root, to the file's owner or to the
// running user.
bool canonical(const std::string& given, std::string& out, std::vector<Uid>& linkOwners, int depth = 0) {
    // Links that lead round in a circle would never end; each link followed adds one to the depth,
    // and past 40 the walk gives up.
    if (depth > 40) return false;
    std::string way = given.starts_with('/') ? given : machine->absolute(program.pid, given);
    std::string done = "/";
    std::size_t i = 0;
    while (i < way.size()) {
        while (i < way.size() && way[i] == '/') ++i;
        if (i == way.size()) break;
        std::size_t end = way.find('/', i);
        if (end == std::string::npos) end = way.size();
        std::string component = way.substr(i, end - i);
        i = end;
        std::string next = done + (done.back() == '/' ? "" : "/") + component;
        int self = lookupPath(next, false);
        if (self < 0) return false;
        const Inode& node = machine->inode(self);
        if (node.kind == Kind::symlink) {
            linkOwners.push_back(node.owner);
            // A relative target starts from the directory that holds the link: "old/x" in a link
            // inside "/logs" becomes "/logs/old/x". The call below resolves it in full, so done
            // never contains a link.
            std::string target = node.target.starts_with('/') ? node.target : done + "/" + node.target;
            std::string resolvedTarget;
            if (!canonical(target, resolvedTarget, linkOwners, depth + 1)) return false;
            done = resolvedTarget;
        } else {
            done = next;
        }
    }
    out = done;
    return true;
}

DosError linkTarget(const char* name, char* target, int capacity) {
    Service service("linkTarget");
    if (capacity <= 0) return errPathNotFound;
    target[0] = 0;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    // A name that is no link is handed back exactly as given, not as a system path. The test
    // against capacity leaves room for the terminating zero.
    if (!r.exists || !r.isLink || onWindows()) {
        int length = static_cast<int>(std::strlen(name));
        if (length >= capacity) return errPathNotFound;
        std::memcpy(target, name, static_cast<std::size_t>(length) + 1);
        return 0;
    }
    std::string real;
    std::vector<Uid> owners;
    if (!canonical(r.path, real, owners) || lookupPath(real, true) < 0) return errFileNotFound;
    Uid fileOwner = machine->inode(lookupPath(real, true)).owner;
    Uid self = machine->process(program.pid).uid;
    // A single link of some other user is enough to refuse the name. If user 1001 owns a link to a
    // file of user 1000 and the run is user 1000's, the answer is access denied.
    for (Uid owner : owners) {
        if (owner != rootUser && owner != fileOwner && owner != self) return errAccessDenied;
    }
    if (static_cast<int>(real.size()) >= capacity) return errPathNotFound;
    std::memcpy(target, real.c_str(), real.size() + 1);
    return 0;
}

// Windows' hold of writers is made of share modes, as the Windows table makes it:
// through a handle open for reading, a second open that denies writing, had only
// while nobody has the file open for writing; through one open for reading and
// writing, the handle itself made to deny writing. Meanwhile every other open for
// writing is refused (a sharing violation), and a host that retries opens the
// file by name as it then is.
DosError holdWritersByShare(Slot& slot) {
    // A second hold changes nothing. Without this test the denying share mode would be stored as
    // sharedBefore, and releasing could not restore the first one.
    if (slot.writersHeld) return 0;
    constexpr int denyWriting = shareRead | shareDelete;
    if (slot.access == Access::read) {
        int again = -1;
        if (machine->openAgain(slot.description, true, false, denyWriting, &again) != 0) return errAccessDenied;
        slot.hold = again;
    } else {
        int before = machine->description(slot.description).share;
        if (machine->changeShare(slot.description, denyWriting) != 0) return errAccessDenied;
        slot.sharedBefore = before;
    }
    slot.writersHeld = true;
    return 0;
}

DosError holdWriters(DosHandle handle) {
    Service service("holdWriters");
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    // A hold needs a handle that can read; handles open only for writing and directory locks are
    // turned away.
    if (slot->access != Access::read && slot->access != Access::readWrite) return errInvalidFunction;
    if (onWindows()) return machine->options.windowsHold ? holdWritersByShare(*slot) : errInvalidFunction;
    int error = machine->setLease(slot->description, slot->access == Access::read ? leaseRead : leaseWrite);
    if (error == 0) return 0;
    // The two errors mean different things to a caller: access denied says that someone else has
    // the file open, and invalid function that no hold can be had here at all.
    return error == eAgain ? errAccessDenied : errInvalidFunction;
}

DosError releaseWriters(DosHandle handle) {
    Service service("releaseWriters");
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    if (onWindows()) {
        if (!slot->writersHeld) return 0;
        // Releasing twice, or without a hold, does no harm on Windows: the flag is cleared first
        // and tested above.
        slot->writersHeld = false;
        if (slot->hold >= 0) {
            machine->close(slot->hold);
            slot->hold = -1;
        } else {
            machine->changeShare(slot->description, slot->sharedBefore);
        }
        return 0;
    }
    machine->setLease(slot->description, leaseNone);
    return 0;
}

DosError holdWaitedOn(DosHandle handle, bool* waited) {
    Service service("holdWaitedOn");
    *waited = false;
    Slot* slot = slotOf(handle);
    if (slot == nullptr) return errInvalidHandle;
    // The answer compares the lease the machine now reports with the kind holdWriters takes for
    // this access. Once another open makes the kernel break the lease, the two differ. It says
    // something only after a hold was taken.
    if (slot->access != Access::read && slot->access != Access::readWrite) return errInvalidFunction;
    // Windows' hold refuses the opens it holds off: nothing ever waits on it.
    if (onWindows()) return machine->options.windowsHold ? 0 : errInvalidFunction;
    *waited = machine->getLease(slot->description) != (slot->access == Access::read ? leaseRead : leaseWrite);
    return 0;
}

DosError lockDirectory(const char* fileInDirectory, bool wait, DosHandle* handle) {
    Service service("lockDirectory");
    *handle = noHandle;
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(fileInDirectory, r)) return failed;
    if (!tableHasRoom()) return errTooManyOpenFiles;
    Machine::OpenFlags flags;
    flags.directory = !onWindows();
    int description = -1;
    bool unused = false;
    // Windows locks the hidden file DIRLOCK.LCK in the directory (LockFileEx), which
    // stays there; Linux locks the directory itself.
    std::string lockName = directoryOf(r) + "/DIRLOCK.LCK";
    if (onWindows()) {
        flags.write = true;
        flags.create = true;
    }
    int error = machine->open(program.pid, onWindows() ? lockName : directoryOf(r), flags, &description, &unused);
    // What is missing is the directory, not a file in it, so the error is the one for a path.
    if (error) return error == eNoEnt ? errPathNotFound : mapped(error);
    // Anybody who may read the directory can lock it, so the wait has a bound; a
    // signal ends it too, and the run then stops as this service returns.
    int64_t giveUp = machine->now + waitBound;
    for (;;) {
        bool held = false;
        int locked = machine->flock(description, flockExclusive, true, &held);
        if (locked == 0) break;
        // The lock is given up at once if it failed for a reason other than another holder, or if
        // the caller does not want to wait. Otherwise it is tried every 10 ms until a signal waits
        // or the time has run out.
        if (!held || !wait || pendingSignal != 0 || machine->now >= giveUp) {
            machine->close(description);
            return held ? errAccessDenied : mapped(locked);
        }
        host->waitTick(10, true);
    }
    *handle = claim(description, Access::directoryLock);
    return 0;
}

// Each directory on the way is taken as itself, never through a link; the
// process then holds the directory reached.
DosError changeDirectory(const char* name) {
    Service service("changeDirectory");
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(name, r)) return failed;
    if (r.finalStart != r.path.size() && !r.exists) return errPathNotFound;
    std::string way = r.path.empty() ? "." : r.path;
    // The walk starts from an inode, the root's or that of the current directory, and goes from
    // one to the next, so no step depends on looking up the whole path again.
    int at = way[0] == '/' ? 0 : machine->process(program.pid).cwdInode;
    for (std::size_t i = 0; i < way.size();) {
        while (i < way.size() && way[i] == '/') ++i;
        if (i == way.size()) break;
        std::size_t end = way.find('/', i);
        if (end == std::string::npos) end = way.size();
        std::string component = way.substr(i, end - i);
        i = end;
        if (component == ".") continue;
        ++machine->programCalls;
        const Entry* entry = machine->entryIn(at, component);
        if (entry == nullptr) return errPathNotFound;
        const Inode& next = machine->inode(entry->inode);
        // A link is refused with another error than a missing entry, so the caller can tell the
        // two apart.
        if (next.kind == Kind::symlink) return errAccessDenied;
        if (next.kind != Kind::directory) return errPathNotFound;
        at = next.id;
    }
    // The change is made to the inode the walk reached, not to the name, so the process enters the
    // very directory that was checked.
    return machine->changeDirectory(program.pid, at) == 0 ? 0 : errPathNotFound;
}

DosError commitDirectory(const char* fileInDirectory) {
    Service service("commitDirectory");
    if (DosError held = writeAllHeld()) return held;
    Resolved r;
    if (DosError failed = resolve(fileInDirectory, r)) return failed;
    // The argument is a file in the directory; the directory that holds its entry is what gets
    // synced. The file itself need not exist.
    if (int error = machine->fsyncPath(program.pid, directoryOf(r))) return error == eNoEnt ? errPathNotFound : mapped(error);
    return 0;
}

DosDate getDate() { return program.environment.date; }
std::string_view commandTail() { return program.environment.commandTail; }
void consoleOut(char c) { program.console += c; }

void installHandlers(void (*onInterrupt)(uint8_t), void (*)()) {
    // The second callback is not used. A signal that came before there was a handler has kept
    // waiting and is delivered as the next service starts.
    interruptHandler = onInterrupt;
    program.handlersInstalled = true;
}

void restoreHandlers() {
    // From now on a signal is recorded but not delivered, until a handler is installed again.
    interruptHandler = nullptr;
    program.handlersInstalled = false;
}

[[noreturn]] void exitProcess(uint8_t code) {
    // Ends the simulated program, not the process that runs the simulation: the held bytes go out,
    // then the exception unwinds the program's stack and carries the exit code to whoever started
    // it.
    writeAllHeld();
    throw ProgramEnd{code};
}

void pause(uint16_t milliseconds) {
    // A signal that comes during the pause is held like in any service and reaches the handler as
    // the guard is destroyed.
    Service service("pause");
    host->waitTick(milliseconds, false);
}

void describeName(const char* name, char* text, uint16_t capacity) {
    // With no room at all, not even a terminating zero may be written. Otherwise snprintf cuts the
    // text to fit and ends it.
    if (capacity == 0) return;
    Resolved r;
    if (resolve(name, r) == 0) std::snprintf(text, capacity, "%s", r.path.c_str());
    else std::snprintf(text, capacity, "%s (not found)", name);
}

// Directory permissions are not what the simulation looks at: nothing to add.
void describeDirectoryRefusal(const char*, char* text, uint16_t capacity) {
    if (capacity > 0) text[0] = 0;
}

void errorOut(const char* text) {
    program.errors += text;
    program.errors += '\n';
}

// Designated initializers must follow the order in which the struct declares its members, so a new
// service goes in at its declared place, not just at the end.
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

// Starts a new program on the machine with nothing left over from the one before. Only pointers to
// the machine and the host are kept, so both must live as long as the program runs.
void installServices(Machine& m, PointHost& h, int pid, const ProgramEnvironment& environment) {
    machine = &m;
    host = &h;
    program = ProgramProcess{};
    program.pid = pid;
    program.environment = environment;
    forgetHandles();
    interruptHandler = nullptr;
    serviceDepth = 0;
    inHandler = false;
    pendingSignal = 0;
    dos = &table;
}

ProgramProcess& programProcess() { return program; }

void raiseSignal(int signalNumber) {
    // While one signal waits, later ones are dropped. Signal 15 during a service stores 143; the
    // waits see it and stop, and the handler gets 143 when the outermost service returns. Outside
    // a service it is delivered at once.
    if (pendingSignal == 0) pendingSignal = exitStatusOf(signalNumber);
    deliverPending();
}

bool signalPending() { return pendingSignal != 0; }

// Clears the slots without writing or closing anything, as when a process dies: bytes still held
// are lost, and the machine's descriptions are left to the caller.
void forgetHandles() {
    for (Slot& slot : slots) slot = Slot{};
}

}  // namespace sim

// The simulated kernel.
#include "machine.h"

#include <algorithm>

namespace sim {

// Models files, directories, descriptors, locks, leases and power loss in memory, with inodes,
// processes and descriptions kept in tables and named by index. Paths are resolved by walk, and
// most calls hand back an error code, with results through pointers. A change to a directory goes
// through setEntry, which alters the live entries and notes the change, and then addChange, which
// queues it until the directory is synced. File bytes likewise have a live and a synced copy.
// powerCut builds the surviving state from the synced copies and the queued changes it is told to
// keep.
std::string_view finalName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Gives "a" for "a/b", "/" for "/a" and nothing for "a". parentOf relies on the empty result to
// tell a bare name from one in the root.
std::string_view directoryPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

Machine::Machine() {
    // Inode 0 is the root directory: every walk of an absolute path starts there, and pathOf stops
    // there.
    inodes.push_back(Inode{});
    inodes[0].kind = Kind::directory;
    inodes[0].mode = 0755;
    processes.push_back(Process{});  // pid 0 is nobody's
    descriptions.reserve(32);
}

// The id is the index in the table, so inodes must never be erased or reordered. Callers keep the
// id and index again afterwards, since adding a node may move the table.
int Machine::newInode(Kind kind, Uid owner, int mode) {
    Inode node;
    node.id = static_cast<int>(inodes.size());
    node.kind = kind;
    node.owner = owner;
    node.mode = mode;
    inodes.push_back(std::move(node));
    return inodes.back().id;
}

// The pointer is good only until the directory's entries next change, which is why callers copy
// the inode number out before they call setEntry.
const Entry* Machine::entryIn(int directory, std::string_view name) const {
    for (const Entry& entry : inodes[directory].entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// The path by which a directory is reached from the root now (its first name
// found), or "/" for one no name reaches.
std::string Machine::pathOf(int directory) const {
    // The root has no name in any directory, so it ends the recursion. For /a/b the search finds
    // "b" in a, asks for the path of a, gets "/a" and adds "/b".
    if (directory == 0) return "/";
    for (const Inode& node : inodes) {
        if (!node.live || node.kind != Kind::directory) continue;
        for (const Entry& entry : node.entries) {
            if (entry.inode != directory) continue;
            std::string parent = pathOf(node.id);
            return parent + (parent == "/" ? "" : "/") + entry.name;
        }
    }
    return "/";
}

// Works on the text alone: the path need not exist and links stay as written. Pid 0 has no current
// directory and counts from the root.
std::string Machine::absolute(int pid, std::string_view path) const {
    if (!path.empty() && path[0] == '/') return std::string(path);
    std::string base = pid > 0 ? pathOf(processes[pid].cwdInode) : std::string("/");
    if (path.empty() || path == ".") return base;
    if (base.empty() || base.back() != '/') base += '/';
    return base + std::string(path);
}

// Components one at a time from the root; links met on the way are followed (the
// final one only when asked), at most 40 of them.
int Machine::walk(int start, std::string_view path, bool followFinal, int depth, int* error) const {
    // Depth grows by one for each link whose target is being walked, so a link that points to
    // itself ends here rather than recursing without end.
    if (depth > 40) {
        *error = eLoop;
        return -1;
    }
    int at = start;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        // Only slashes were left, so "/" gives the start itself and "a//b" reads as "a/b".
        if (i == path.size()) break;
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(i, end - i);
        // True when nothing but slashes follows, so in "a/b/" the component b is the last.
        bool last = path.find_first_not_of('/', end) == std::string_view::npos;
        i = end;
        // Tested before the name is looked at, so "file/." fails as well as "file/x".
        if (inodes[at].kind != Kind::directory) {
            *error = eNotDir;
            return -1;
        }
        // Only "." is treated apart here; any other name has to be found among the entries.
        if (name == ".") continue;
        const Entry* entry = entryIn(at, name);
        if (entry == nullptr) {
            *error = eNoEnt;
            return -1;
        }
        int next = entry->inode;
        // A slash after a final link asks for what it points to, so "link/" is followed even when
        // followFinal is false.
        bool trailingSlash = last && end < path.size();
        if (inodes[next].kind == Kind::symlink && (!last || followFinal || trailingSlash)) {
            const std::string& target = inodes[next].target;
            // A relative link is read from the directory that holds it.
            next = walk(target.starts_with('/') ? 0 : at, target, true, depth + 1, error);
            if (next < 0) return -1;
        }
        at = next;
    }
    return at;
}

// A relative name starts in the process's current directory itself, wherever that
// directory stands by now.
int Machine::lookup(int pid, std::string_view path, bool follow, int* error) const {
    // Pid 0 is the setup's own and is not counted, even while programPid is still 0.
    if (pid == programPid && pid != 0) ++programCalls;
    *error = ok;
    bool relative = path.empty() || path[0] != '/';
    int start = relative && pid > 0 ? processes[pid].cwdInode : 0;
    return walk(start, path.empty() ? std::string_view(".") : path, follow, 0, error);
}

// Splits a path into the directory that holds its last component and that component's name, which
// need not exist. The last component is not followed, so unlink and rename act on a link itself.
// "/" gives the root with an empty name, and "a/b/" gives a with "b".
int Machine::parentOf(int pid, std::string_view path, std::string* name, int* error) const {
    std::string full(path);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    *name = std::string(finalName(full));
    std::string_view dir = directoryPart(full);
    bool relative = full.empty() || full[0] != '/';
    int start = relative && pid > 0 ? processes[pid].cwdInode : 0;
    if (dir.empty()) dir = relative ? std::string_view(".") : std::string_view("/");
    int parent = walk(start, dir, true, 0, error);
    if (parent < 0) return -1;
    // The walk succeeds on a regular file too when that is the last thing it meets, as for "f/x"
    // where f is a file.
    if (inodes[parent].kind != Kind::directory) {
        *error = eNotDir;
        return -1;
    }
    *error = ok;
    return parent;
}

// A change of a directory joins its unsynced ones; on Windows the journal holds
// it at once.
void Machine::addChange(int directory, DirChange change) {
    // setEntry must have run already: for Windows the live entries are copied whole, and a change
    // not yet in them would be missed. With the queue empty, powerCut has nothing to drop.
    Inode& node = inodes[directory];
    node.pending.push_back(std::move(change));
    if (options.windows) {
        node.syncedEntries = node.entries;
        node.pending.clear();
    }
}

// Applies one name at once and notes it in the change, so that powerCut can replay it over older
// entries. A negative inode removes the name, an existing name is pointed at the new inode, and a
// new one is added. The caller decides when the change is complete and queues it.
void Machine::setEntry(int directory, std::string_view name, int inode, DirChange& change) {
    ++changes;
    std::vector<Entry>& entries = inodes[directory].entries;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (inode < 0) {
        if (it != entries.end()) entries.erase(it);
    } else if (it != entries.end()) {
        it->inode = inode;
    } else {
        entries.push_back(Entry{std::string(name), inode});
    }
    change.writes.push_back(Entry{std::string(name), inode});
}

// Builds the starting world as pid 0, without permission checks. The parent must exist already,
// because missing directories on the way are not made. The mode is taken as given.
int Machine::makeDirectory(std::string_view path, Uid owner, int mode) {
    int error = 0;
    std::string name;
    int parent = parentOf(0, path, &name, &error);
    int id = newInode(Kind::directory, owner, mode);
    DirChange change;
    setEntry(parent, name, id, change);
    // Copies the entries straight to the synced side and lets the change go, so that a power cut
    // cannot undo the setup.
    inodes[parent].syncedEntries = inodes[parent].entries;
    return id;
}

int Machine::makeFile(std::string_view path, std::string_view bytes, Uid owner, int mode) {
    int error = 0;
    std::string name;
    int parent = parentOf(0, path, &name, &error);
    int id = newInode(Kind::regular, owner, mode);
    inodes[id].data = std::string(bytes);
    // Both copies start equal, so the file has nothing to lose until someone changes it.
    inodes[id].synced = inodes[id].data;
    DirChange change;
    setEntry(parent, name, id, change);
    inodes[parent].syncedEntries = inodes[parent].entries;
    return id;
}

// The target is stored as text and not resolved, so a dangling link can be set up as well.
int Machine::makeLink(std::string_view path, std::string_view target, Uid owner) {
    int error = 0;
    std::string name;
    int parent = parentOf(0, path, &name, &error);
    int id = newInode(Kind::symlink, owner, 0777);
    inodes[id].target = std::string(target);
    DirChange change;
    setEntry(parent, name, id, change);
    inodes[parent].syncedEntries = inodes[parent].entries;
    return id;
}

int Machine::startProcess(Uid uid, std::string_view cwd) {
    Process p;
    p.pid = static_cast<int>(processes.size());
    p.uid = uid;
    p.cwd = std::string(cwd);
    int error = 0;
    // A directory that is not found gives -1, which max turns into 0, so the process starts in the
    // root.
    p.cwdInode = std::max(0, walk(0, p.cwd, true, 0, &error));
    p.alive = true;
    processes.push_back(p);
    return p.pid;
}

// Stores the inode, not a path. Lookups go by cwdInode, and the text in cwd keeps the value it was
// started with.
int Machine::changeDirectory(int pid, int directory) {
    if (inodes[directory].kind != Kind::directory) return eNotDir;
    processes[pid].cwdInode = directory;
    return ok;
}

// Closing each description also drops its lock, lease and share mode. The process stays in the
// table, marked dead, since later pids depend on their index.
void Machine::endProcess(int pid) {
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        if (descriptions[d].inUse && descriptions[d].process == pid) close(static_cast<int>(d));
    }
    processes[pid].alive = false;
}

bool Machine::mayWrite(const Process& p, const Inode& node) const {
    // Windows: a new file takes the rights its directory hands down; the model
    // leaves them out (read-only is the attribute the table checks itself).
    if (p.uid == rootUser || options.windows) return true;
    // The owner is judged by the owner's bit alone and all others by the last digit; group bits
    // have no say. A file of mode 0775 therefore refuses a user who does not own it.
    return node.owner == p.uid ? (node.mode & 0200) != 0 : (node.mode & 0002) != 0;
}

// Creating, removing or renaming an entry needs the directory's write permission,
// and in a sticky directory (mode 1777) a victim of one's own or the directory's.
bool Machine::mayChangeEntry(const Process& p, const Inode& directory, const Inode* victim) const {
    // victim is null when a name is being created, and then the sticky rule does not apply.
    if (p.uid == rootUser || options.windows) return true;
    if (!mayWrite(p, directory)) return false;
    if ((directory.mode & 01000) && victim && victim->owner != p.uid && directory.owner != p.uid) return false;
    return true;
}

// Links are counted by a scan of the live entries, unsynced changes included, so there is no
// stored count to keep in step.
int Machine::nameCount(int inode) const {
    int count = 0;
    for (const Inode& node : inodes) {
        if (!node.live || node.kind != Kind::directory) continue;
        for (const Entry& entry : node.entries) count += entry.inode == inode ? 1 : 0;
    }
    return count;
}

// Passing -1 as the exception leaves no description out, since none has that index.
bool Machine::openForWriting(int inode, int exceptDescription) const {
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& desc = descriptions[d];
        if (desc.inUse && desc.inode == inode && desc.writable && static_cast<int>(d) != exceptDescription) return true;
    }
    return false;
}

bool Machine::openByOthers(int inode, int exceptDescription) const {
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& desc = descriptions[d];
        if (desc.inUse && desc.inode == inode && static_cast<int>(d) != exceptDescription) return true;
    }
    return false;
}

void Machine::expireLeases() {
    for (Description& desc : descriptions) {
        // A deadline of -1 means no break is running. Once the time is reached the lease is taken
        // away whether or not its holder has reacted.
        if (desc.inUse && desc.breakDeadline >= 0 && now >= desc.breakDeadline) {
            desc.lease = leaseNone;
            desc.breakDeadline = -1;
        }
    }
}

// Expiry follows every step of the clock, so getLease, which cannot change anything, does not
// report a lease whose time ran out.
void Machine::advance(int64_t milliseconds) {
    now += milliseconds;
    expireLeases();
}

// An open conflicts with a read lease when it writes, with a write lease always;
// every open, by any process (the lease holder's own too), that meets one starts
// the break.
bool Machine::leaseConflict(int inode, bool writing, int self) {
    // Expiring first lets an open that waited long enough through on its next try.
    expireLeases();
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& desc = descriptions[d];
        if (!desc.inUse || desc.inode != inode || static_cast<int>(d) == self || desc.lease == leaseNone) continue;
        if (desc.lease == leaseWrite || writing) return true;
    }
    return false;
}

// Gives each conflicting lease a deadline once, and later tries do not put it off. With
// leaseBreakMs at 50, a break begun at 100 ends at 150 even if the open is tried again at 120.
void Machine::startBreak(int inode, bool writing, int self) {
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        Description& desc = descriptions[d];
        if (!desc.inUse || desc.inode != inode || static_cast<int>(d) == self || desc.lease == leaseNone) continue;
        if ((desc.lease == leaseWrite || writing) && desc.breakDeadline < 0) desc.breakDeadline = now + options.leaseBreakMs;
    }
}

int Machine::open(int pid, std::string_view path, const OpenFlags& flags, int* description, bool* wouldWait) {
    // A retry through openInode is not counted again, because only this entry point adds to the
    // calls.
    if (pid == programPid) ++programCalls;
    *description = -1;
    *wouldWait = false;
    const Process& p = processes[pid];
    int error = 0;
    std::string name;
    int parent = parentOf(pid, path, &name, &error);
    if (parent < 0) return error;
    // For "." or "a/." the parent found is already the directory meant, so the name is dropped and
    // the parent itself is opened. "/" arrives with an empty name anyway.
    if (name == ".") name.clear();
    const Entry* entry = name.empty() ? nullptr : entryIn(parent, name);
    int id = -1;
    if (entry != nullptr) {
        // Comes before any link is followed, so an exclusive create refuses a name held by a link,
        // dangling or not.
        if (flags.create && flags.exclusive) return eExist;
        id = entry->inode;
        if (inodes[id].kind == Kind::symlink) {
            if (flags.noFollow) return eLoop;
            id = lookup(pid, path, true, &error);
            if (id < 0) {
                if (error != eNoEnt || !flags.create) return error;
                // A dangling link is created through, as the system does.
                return eNoEnt;
            }
        }
    } else if (name.empty()) {
        id = parent;
    } else {
        if (!flags.create) return eNoEnt;
        if (!mayChangeEntry(p, inodes[parent], nullptr)) return eAcces;
        // Applies a fixed umask of 022 and grants no execute bits: a requested 0777 becomes 0644.
        id = newInode(Kind::regular, p.uid, flags.createMode & 0666 & ~022);
        DirChange change;
        setEntry(parent, name, id, change);
        addChange(parent, std::move(change));
    }
    return openInode(pid, id, flags, description, wouldWait);
}

// The open of a file already found: a kernel's open that waits on a lease has
// found its file and opens that very file once let through, whatever names it
// has by then.
int Machine::openInode(int pid, int id, const OpenFlags& flags, int* description, bool* wouldWait) {
    *description = -1;
    *wouldWait = false;
    // Cleared on each try, so a value of 0 or more always belongs to the latest open and means
    // that it waits on a lease. An open waiting on a FIFO leaves it at -1.
    heldInode = -1;
    const Process& p = processes[pid];
    Inode& node = inodes[id];
    if (flags.directory && node.kind != Kind::directory) return eNotDir;
    if (node.kind == Kind::directory && (flags.write || flags.truncate)) return eIsDir;
    if (flags.write && !mayWrite(p, node)) return eAcces;
    if (node.kind == Kind::fifo && !flags.nonBlocking) {
        *wouldWait = true;  // a FIFO's open waits for the other side, forever here
        return eAgain;
    }
    // Truncating changes the bytes, so it meets leases and share modes as a write does.
    bool writing = flags.write || flags.truncate;
    // A share conflict fails at once and sets no wouldWait, unlike a lease, which can be waited
    // out.
    if (options.windows && node.kind == Kind::regular &&
        shareConflict(id, flags.read, writing, false, flags.share, -1)) {
        return eShare;
    }
    if (node.kind == Kind::regular && leaseConflict(id, writing, -1)) {
        startBreak(id, writing, -1);
        *wouldWait = true;
        // Remembers the file itself, so that the waiting open can go on through openInode even if
        // the name has moved to another file.
        heldInode = id;
        return eAgain;
    }
    int d = 0;
    while (d < static_cast<int>(descriptions.size()) && descriptions[d].inUse) ++d;
    if (d == static_cast<int>(descriptions.size())) descriptions.emplace_back();
    // Taken only after emplace_back, which may move the table and would leave an earlier reference
    // dangling.
    Description& desc = descriptions[d];
    // A freed slot is used again, so position, lock, lease and break must not carry over from its
    // last user.
    desc = Description{};
    desc.inUse = true;
    desc.process = pid;
    desc.inode = id;
    desc.readable = flags.read;
    desc.writable = flags.write;
    desc.append = flags.append;
    desc.share = flags.share;
    // An already empty file is left alone and does not become dirty. The synced bytes stay, so a
    // power cut may still bring the old content back.
    if (flags.truncate && node.kind == Kind::regular && !node.data.empty()) {
        node.data.clear();
        node.dirty = true;
        ++changes;
    }
    *description = d;
    return ok;
}

// A file that loses its last name and descriptor is kept as it is: until the
// removal is on the disk, a power cut can bring it back with its synced data.
void Machine::release(int) {}

int Machine::close(int description) {
    // Counted before the slot is reset, because the reset wipes the process it belongs to.
    if (description >= 0 && description < static_cast<int>(descriptions.size()) &&
        descriptions[description].process == programPid && programPid != 0)
        ++programCalls;
    if (description < 0 || description >= static_cast<int>(descriptions.size()) || !descriptions[description].inUse)
        return eBadF;
    int id = descriptions[description].inode;
    // One reset ends the lock, the lease and any running break, so an open waiting on that lease
    // gets past it on its next try.
    descriptions[description] = Description{};
    release(id);
    return ok;
}

// Counts the program's call and notes, once per file and kind of access, that it touched a file
// owned by someone other than root or the host user. Other processes leave no trace here.
void Machine::record(int description, char what) {
    const Description& desc = descriptions[description];
    if (desc.process != programPid) return;
    ++programCalls;
    Uid owner = inodes[desc.inode].owner;
    if (owner == rootUser || owner == hostUser) return;
    for (const Touch& t : touches) {
        if (t.inode == desc.inode && t.what == what) return;
    }
    touches.push_back(Touch{desc.inode, owner, what});
}

int Machine::read(int description, std::string* out, std::size_t count) {
    Description& desc = descriptions[description];
    if (!desc.readable) return eBadF;
    const Inode& node = inodes[desc.inode];
    if (node.kind == Kind::directory) return eIsDir;
    record(description, 'r');
    out->clear();
    // At or past the end the call still succeeds with an empty result. With 10 bytes, position 8
    // and a count of 4, it returns 2 bytes and moves to 10; the next read returns none.
    if (desc.position < static_cast<int64_t>(node.data.size())) {
        std::size_t left = node.data.size() - static_cast<std::size_t>(desc.position);
        std::size_t n = count < left ? count : left;
        out->assign(node.data, static_cast<std::size_t>(desc.position), n);
        desc.position += static_cast<int64_t>(n);
    }
    return ok;
}

int Machine::write(int description, std::string_view bytes, std::size_t* written) {
    Description& desc = descriptions[description];
    *written = 0;
    if (!desc.writable) return eBadF;
    Inode& node = inodes[desc.inode];
    record(description, 'w');
    // Done at every write, so bytes another process has added since the last one are not
    // overwritten.
    if (desc.append) desc.position = static_cast<int64_t>(node.data.size());
    std::size_t at = static_cast<std::size_t>(desc.position);
    // Called before the data changes, so the callback can still see what is about to be
    // overwritten.
    if (desc.process == programPid && onProgramWrite) onProgramWrite(desc.inode, at, bytes);
    ++changes;
    node.dirty = true;
    // A position past the end leaves a gap of zero bytes. With 3 bytes stored and 2 written at
    // position 5, the file grows to 7 and bytes 3 and 4 are zero.
    if (node.data.size() < at + bytes.size()) node.data.resize(at + bytes.size(), '\0');
    node.data.replace(at, bytes.size(), bytes);
    desc.position += static_cast<int64_t>(bytes.size());
    *written = bytes.size();
    return ok;
}

int Machine::seek(int description, int64_t offset, int whence, int64_t* position) {
    Description& desc = descriptions[description];
    if (desc.process == programPid) ++programCalls;
    // Whence 0 counts from the start, 1 from the current position and anything else from the end:
    // with 10 bytes, offset -4 from the end gives 6. A result past the end is allowed, one below
    // zero leaves the position as it was.
    int64_t base = whence == 0 ? 0 : whence == 1 ? desc.position : static_cast<int64_t>(inodes[desc.inode].data.size());
    if (base + offset < 0) return eInval;
    desc.position = base + offset;
    *position = desc.position;
    return ok;
}

int Machine::truncate(int description, int64_t length) {
    Description& desc = descriptions[description];
    if (!desc.writable) return eInval;
    record(description, 'w');
    ++changes;
    // Growth is filled with zero bytes, and the position stays where it was even if the file is
    // now shorter. The length must not be negative.
    inodes[desc.inode].data.resize(static_cast<std::size_t>(length), '\0');
    inodes[desc.inode].dirty = true;
    return ok;
}

int Machine::fsync(int description) {
    if (descriptions[description].process == programPid) ++programCalls;
    ++changes;
    Inode& node = inodes[descriptions[description].inode];
    // Syncing a file saves its bytes but not its name. A newly created file can still vanish in a
    // power cut until its directory is synced too.
    if (node.kind == Kind::directory) {
        node.syncedEntries = node.entries;
        node.pending.clear();
    } else {
        node.synced = node.data;
        node.dirty = false;
    }
    return ok;
}

int Machine::fsyncPath(int pid, std::string_view directory) {
    int error = 0;
    int id = lookup(pid, directory, true, &error);
    if (id < 0) return error;
    Inode& node = inodes[id];
    // Counts as a change only if something was waiting, so syncing a clean directory again adds
    // nothing.
    if (!node.pending.empty()) ++changes;
    node.syncedEntries = node.entries;
    node.pending.clear();
    return ok;
}

int Machine::unlink(int pid, std::string_view path) {
    int error = 0;
    std::string name;
    int parent = parentOf(pid, path, &name, &error);
    if (parent < 0) return error;
    const Entry* entry = entryIn(parent, name);
    if (entry == nullptr) return eNoEnt;
    // Copied now, because setEntry erases the entry that the pointer refers to.
    int id = entry->inode;
    if (inodes[id].kind == Kind::directory) return eIsDir;
    if (!mayChangeEntry(processes[pid], inodes[parent], &inodes[id])) return eAcces;
    // Every open of the file must allow deletion, and the caller's own opens are no exception.
    if (options.windows && shareConflict(id, false, false, true, shareAll, -1)) return eShare;
    DirChange change;
    // Only the name goes. The inode stays, so descriptions that are open on it can still read and
    // write.
    setEntry(parent, name, -1, change);
    addChange(parent, std::move(change));
    release(id);
    return ok;
}

int Machine::rename(int pid, std::string_view from, std::string_view to, bool noReplace) {
    int error = 0;
    std::string fromName, toName;
    int fromParent = parentOf(pid, from, &fromName, &error);
    if (fromParent < 0) return error;
    int toParent = parentOf(pid, to, &toName, &error);
    if (toParent < 0) return error;
    const Entry* source = entryIn(fromParent, fromName);
    if (source == nullptr) return eNoEnt;
    int id = source->inode;
    const Entry* target = entryIn(toParent, toName);
    int replaced = target ? target->inode : -1;
    // Two hard links to one file both remain. This comes before the noReplace test, so that case
    // also succeeds.
    if (replaced == id) return ok;  // the same file: nothing to do
    if (target && noReplace) return eExist;
    if (target && inodes[replaced].kind == Kind::directory) return eIsDir;
    const Process& p = processes[pid];
    if (!mayChangeEntry(p, inodes[fromParent], &inodes[id])) return eAcces;
    // In a sticky directory the file being replaced counts as a victim too, so another user's file
    // cannot be renamed over.
    if (!mayChangeEntry(p, inodes[toParent], replaced >= 0 ? &inodes[replaced] : nullptr)) return eAcces;
    if (options.windows && (shareConflict(id, false, false, true, shareAll, -1) ||
                            (replaced >= 0 && shareConflict(replaced, false, false, true, shareAll, -1)))) {
        return eShare;
    }
    // One change when both names are in one directory; across two, each gets its part.
    DirChange change;
    // The new name and the removal of the old one share a single change, which powerCut keeps or
    // drops as a whole. Within one directory the file therefore never ends up under both names or
    // neither.
    setEntry(toParent, toName, id, change);
    if (toParent == fromParent) {
        setEntry(fromParent, fromName, -1, change);
        addChange(fromParent, std::move(change));
    } else {
        // Two directories mean two independent changes. A power cut may keep only the first,
        // leaving both names, or only the second, leaving neither.
        addChange(toParent, std::move(change));
        DirChange removal;
        setEntry(fromParent, fromName, -1, removal);
        addChange(fromParent, std::move(removal));
    }
    if (replaced >= 0) release(replaced);
    return ok;
}

// The final name is not followed, so linking to a symlink gives that link a second name. Both
// names share one inode, and with it the bytes, owner and mode.
int Machine::link(int pid, std::string_view from, std::string_view to) {
    if (!options.hardLinks) return ePerm;
    int error = 0;
    std::string fromName, toName;
    int fromParent = parentOf(pid, from, &fromName, &error);
    if (fromParent < 0) return error;
    const Entry* source = entryIn(fromParent, fromName);
    if (source == nullptr) return eNoEnt;
    int id = source->inode;
    if (inodes[id].kind == Kind::directory) return ePerm;
    int toParent = parentOf(pid, to, &toName, &error);
    if (toParent < 0) return error;
    if (entryIn(toParent, toName)) return eExist;
    if (!mayChangeEntry(processes[pid], inodes[toParent], nullptr)) return eAcces;
    DirChange change;
    setEntry(toParent, toName, id, change);
    addChange(toParent, std::move(change));
    return ok;
}

int Machine::symlink(int pid, std::string_view target, std::string_view path) {
    int error = 0;
    std::string name;
    int parent = parentOf(pid, path, &name, &error);
    if (parent < 0) return error;
    if (entryIn(parent, name)) return eExist;
    if (!mayChangeEntry(processes[pid], inodes[parent], nullptr)) return eAcces;
    // The target is not looked up, so it may be missing. The inode is made only after all checks,
    // and a refused call leaves nothing behind.
    int id = newInode(Kind::symlink, processes[pid].uid, 0777);
    inodes[id].target = std::string(target);
    DirChange change;
    setEntry(parent, name, id, change);
    addChange(parent, std::move(change));
    return ok;
}

int Machine::flock(int description, int kind, bool wait, bool* wouldWait) {
    *wouldWait = false;
    Description& self = descriptions[description];
    if (self.process == programPid) ++programCalls;
    // Giving up a lock cannot fail, even if none was held.
    if (kind == flockNone) {
        self.flock = flockNone;
        return ok;
    }
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& other = descriptions[d];
        // Locks belong to descriptions, so two opens by one process can block each other. A
        // description's own lock is skipped, which lets it change from shared to exclusive.
        if (!other.inUse || static_cast<int>(d) == description || other.inode != self.inode) continue;
        if (other.flock == flockExclusive || (other.flock == flockShared && kind == flockExclusive)) {
            // Nothing blocks here: the flag tells the caller to try again later. On a refusal the
            // lock already held stays as it was.
            if (wait) *wouldWait = true;
            return eAgain;
        }
    }
    self.flock = kind;
    return ok;
}

// A lease is had only by the file's owner or root, on a file system that has
// them; a read lease only while nobody has the file open for writing, a write
// lease only while no other description of it is open, and neither while another
// is being broken.
int Machine::setLease(int description, int kind) {
    Description& self = descriptions[description];
    if (self.process == programPid) ++programCalls;
    // Giving the lease back also ends a running break, so the waiting open need not sit out the
    // deadline.
    if (kind == leaseNone) {
        self.lease = leaseNone;
        self.breakDeadline = -1;
        return ok;
    }
    const Inode& node = inodes[self.inode];
    if (options.windows || !options.leases || node.kind != Kind::regular) return eInval;
    const Process& p = processes[self.process];
    if (p.uid != rootUser && p.uid != node.owner) return eAcces;
    // Without this, a lease whose time is up would still refuse the new one.
    expireLeases();
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& other = descriptions[d];
        if (!other.inUse || other.inode != self.inode) continue;
        // Tested before the description skips itself, so a holder whose own lease is being broken
        // cannot renew it either.
        if (other.breakDeadline >= 0) return eAgain;
        if (static_cast<int>(d) == description) continue;
        if (kind == leaseWrite) return eAgain;
        // Only a read lease gets this far, and it can stand beside other read leases.
        if (other.lease == leaseWrite) return eAgain;
    }
    // The -1 takes in the description itself, so one opened for writing cannot have a read lease.
    if (kind == leaseRead && openForWriting(self.inode, -1)) return eAgain;
    self.lease = kind;
    return ok;
}

int Machine::getLease(int description) const {
    const Description& self = descriptions[description];
    if (self.process == programPid) ++programCalls;
    // Reports the lease as gone as soon as a break starts, which is how a polling holder learns of
    // it. The lease still holds up the open until it is given back or expires.
    if (self.breakDeadline >= 0) return leaseNone;
    return self.lease;
}

int Machine::chown(int description, Uid owner) {
    Description& desc = descriptions[description];
    if (processes[desc.process].uid != rootUser) return ePerm;
    inodes[desc.inode].owner = owner;
    ++changes;
    // Handing a file to an ordinary user is noted each time, without the check for repeats that
    // record makes.
    if (desc.process == programPid && owner != rootUser && owner != hostUser) {
        touches.push_back(Touch{desc.inode, owner, 'o'});
    }
    return ok;
}

int Machine::chmod(int description, int mode) {
    Description& desc = descriptions[description];
    const Process& p = processes[desc.process];
    if (p.uid != rootUser && p.uid != inodes[desc.inode].owner) return ePerm;
    // Mode and owner have no synced copy, so a change takes hold at once and powerCut does not
    // undo it.
    inodes[desc.inode].mode = mode;
    return ok;
}

int Machine::setAppend(int description, bool append) {
    Description& self = descriptions[description];
    if (self.process == programPid) ++programCalls;
    // The position does not move here; it jumps to the end at the next write.
    self.append = append;
    return ok;
}

// Lists each queued change as its directory and its place in that queue. The order is the one in
// which powerCut numbers them, so keep[i] decides the fate of the i-th pair.
std::vector<std::pair<int, int>> Machine::pendingChanges() const {
    std::vector<std::pair<int, int>> list;
    for (const Inode& node : inodes) {
        if (!node.live || node.kind != Kind::directory) continue;
        for (std::size_t i = 0; i < node.pending.size(); ++i) list.emplace_back(node.id, static_cast<int>(i));
    }
    return list;
}

// Windows: the open that would be made (or an erasure, a rename: deleting)
// conflicts with another open's share mode, or its own share mode with what
// another open does.
bool Machine::shareConflict(int inode, bool reading, bool writing, bool deleting, int share, int except) const {
    for (std::size_t d = 0; d < descriptions.size(); ++d) {
        const Description& other = descriptions[d];
        if (!other.inUse || other.inode != inode || static_cast<int>(d) == except) continue;
        // Share modes are checked both ways. Here the new open's wishes meet what the other
        // allows: a writer is refused if the other open shares only reading, whatever the writer
        // itself shares.
        if ((reading && !(other.share & shareRead)) || (writing && !(other.share & shareWrite)) ||
            (deleting && !(other.share & shareDelete)))
            return true;
        if ((other.readable && !(share & shareRead)) || (other.writable && !(share & shareWrite)) ||
            (other.deleting && !(share & shareDelete)))
            return true;
    }
    return false;
}

int Machine::changeShare(int description, int share) {
    const Description& self = descriptions[description];
    // Tests the description as if it were opened anew with the new mode, leaving itself out. On a
    // conflict the old mode stays.
    if (shareConflict(self.inode, self.readable, self.writable, self.deleting, share, description)) return eShare;
    descriptions[description].share = share;
    return ok;
}

int Machine::openAgain(int description, bool read, bool write, int share, int* again) {
    *again = -1;
    // A copy, since emplace_back below may move the table.
    Description self = descriptions[description];
    // The original description is not left out, so its own share mode must allow the second open.
    if (shareConflict(self.inode, read, write, false, share, -1)) return eShare;
    int d = 0;
    while (d < static_cast<int>(descriptions.size()) && descriptions[d].inUse) ++d;
    if (d == static_cast<int>(descriptions.size())) descriptions.emplace_back();
    Description& made = descriptions[d];
    // The new description is independent: it takes over the process and the file, but not the
    // position, append mode, lock or lease.
    made = Description{};
    made.inUse = true;
    made.process = self.process;
    made.inode = self.inode;
    made.readable = read;
    made.writable = write;
    made.share = share;
    *again = d;
    return ok;
}

// Equals the length of the list from pendingChanges, and so the number of keep flags that cover
// every change.
int Machine::pendingCount() const {
    int count = 0;
    for (const Inode& node : inodes) {
        if (node.live && node.kind == Kind::directory) count += static_cast<int>(node.pending.size());
    }
    return count;
}

namespace {

std::size_t commonPrefix(const std::string& a, const std::string& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// What the disk holds of a file after the power is cut.
std::string survivingData(const Inode& node, DataLoss loss, int sectorSize) {
    // Without a difference there is nothing to lose, whatever kind of loss is asked for.
    if (node.data == node.synced) return node.data;
    std::size_t common = commonPrefix(node.synced, node.data);
    switch (loss) {
        case DataLoss::lost: return node.synced;
        case DataLoss::kept: return node.data;
        // The new length reached the disk but the new bytes did not: "abc" synced and "abcdef"
        // written leaves "abc" and three zero bytes.
        case DataLoss::zeroed: return node.data.substr(0, common) + std::string(node.data.size() - common, '\0');
        case DataLoss::torn: {
            std::size_t sector = static_cast<std::size_t>(sectorSize);
            // The first sector end beyond the unchanged part. With sectors of 512 and 600 bytes in
            // common it is 1024: of 1500 new bytes the first 1024 survive, while a file of 1000
            // bytes falls back to its synced data.
            std::size_t boundary = (common / sector + 1) * sector;
            if (boundary >= node.data.size()) return node.synced;
            return node.data.substr(0, boundary);
        }
    }
    return node.synced;
}

}  // namespace

void Machine::powerCut(DataLoss loss, const std::vector<bool>& keep, const std::vector<DataLoss>& lossOf) {
    std::size_t changeNumber = 0;
    for (Inode& node : inodes) {
        if (!node.live || node.kind != Kind::directory) continue;
        // Starts from what was synced and replays the kept changes in their order. A later change
        // can survive without an earlier one.
        std::vector<Entry> entries = node.syncedEntries;
        for (const DirChange& change : node.pending) {
            // A change beyond the end of keep counts as lost, so an empty list drops them all.
            bool kept = changeNumber < keep.size() && keep[changeNumber];
            // Raised before the skip, so dropped changes keep their numbers too.
            ++changeNumber;
            if (!kept) continue;
            for (const Entry& write : change.writes) {
                auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == write.name; });
                if (write.inode < 0) {
                    // The name may be missing because the change that created it was dropped, and
                    // then there is nothing to remove.
                    if (it != entries.end()) entries.erase(it);
                } else if (it != entries.end()) {
                    it->inode = write.inode;
                } else {
                    entries.push_back(write);
                }
            }
        }
        node.entries = entries;
        node.syncedEntries = std::move(entries);
        node.pending.clear();
    }
    for (Inode& node : inodes) {
        if (!node.live || node.kind != Kind::regular) continue;
        // A fate given for this very inode outranks the general one, so files can fare differently
        // in the same cut.
        DataLoss fate = node.id < static_cast<int>(lossOf.size()) ? lossOf[node.id] : loss;
        node.data = survivingData(node, fate, options.sectorSize);
        // What survived is now the state on the disk, so a second cut right after would change
        // nothing.
        node.synced = node.data;
        node.dirty = false;
    }
    // The machine restarts with no open files, locks or leases, and with every process dead.
    for (Description& desc : descriptions) desc = Description{};
    for (Process& p : processes) p.alive = false;
    // What no name reaches any more is gone.
    std::vector<bool> reached(inodes.size(), false);
    std::vector<int> todo = {0};
    reached[0] = true;
    while (!todo.empty()) {
        int id = todo.back();
        todo.pop_back();
        for (const Entry& entry : inodes[id].entries) {
            // Marking a node before it is queued means each directory is visited only once. Links
            // are not followed, as their targets are mere text.
            if (!reached[entry.inode]) {
                reached[entry.inode] = true;
                if (inodes[entry.inode].kind == Kind::directory) todo.push_back(entry.inode);
            }
        }
    }
    for (Inode& node : inodes) {
        if (node.live && !reached[node.id]) {
            // The slot stays in the table, marked dead, because the ids of all later inodes are
            // their indexes.
            node.live = false;
            node.data.clear();
            node.synced.clear();
        }
    }
}

bool Machine::hasUnsyncedData() const {
    for (const Inode& node : inodes) {
        // The flag alone is not enough: a rewrite with the same bytes sets it, yet a power cut
        // could take nothing away.
        if (node.dirty && node.live && node.kind == Kind::regular && node.data != node.synced) return true;
    }
    return false;
}

// Looks from the root, follows links and does not count as a call of the program, so checks can
// use it freely. Anything but a regular file gives -1.
int Machine::find(std::string_view path) const {
    int error = 0;
    int id = walk(0, path, true, 0, &error);
    return id >= 0 && inodes[id].kind == Kind::regular ? id : -1;
}

// Returns the live bytes, synced or not. A missing file and an empty one look alike here, and find
// tells them apart.
std::string Machine::contents(std::string_view path) const {
    int id = find(path);
    return id >= 0 ? inodes[id].data : std::string();
}

}  // namespace sim

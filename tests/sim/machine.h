// The simulated machine's kernel: files with names, inodes, second names, owners
// and modes; open file descriptions of several processes with their positions,
// append mode, flock locks and leases; what is durable on the disk and what only
// in memory; and a clock that only the scheduler moves. Everything the programs
// meet on Linux, as plain data a test can copy, compare and cut the power of.
//
// Paths here are the system's own (slashes, exact case); the DOS name rules are
// the service table's (services.cpp), as on the real system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Uid = int;
inline constexpr Uid rootUser = 0;
inline constexpr Uid hostUser = 1;   // owns the log and the host's files
inline constexpr Uid otherUser = 2;  // may write a shared directory, nothing else
inline constexpr Uid nobodyUser = 3;

// errno values the kernel answers with; the service table maps them as the
// system's own table does.
enum Errno : int {
    ok = 0,
    eNoEnt = 2,
    eIntr = 4,
    eAgain = 11,  // also EWOULDBLOCK
    eAcces = 13,
    eExist = 17,
    eNotDir = 20,
    eIsDir = 21,
    eInval = 22,
    eMFile = 24,
    eNoSpc = 28,
    eLoop = 40,
    ePerm = 1,
    eBadF = 9,
    eShare = 32,  // Windows' sharing violation (no errno: the Windows model's own)
};

// Windows' share modes of an open: what other opens may do meanwhile.
inline constexpr int shareRead = 1;
inline constexpr int shareWrite = 2;
inline constexpr int shareDelete = 4;
inline constexpr int shareAll = shareRead | shareWrite | shareDelete;

enum class Kind : uint8_t { regular, directory, symlink, fifo };

struct Entry {
    std::string name;
    int inode;
};

// One change of a directory, as the disk gets it: whole or not at all. Each
// write sets a name to an inode, or (-1) removes it.
struct DirChange {
    std::vector<Entry> writes;
};

struct Inode {
    int id = 0;
    bool live = true;  // false once no name and no descriptor holds it
    Kind kind = Kind::regular;
    Uid owner = rootUser;
    int mode = 0644;
    std::string data;    // what reads see (the page cache)
    std::string synced;  // what the disk holds
    bool dirty = false;  // data may differ from synced
    std::string target;  // a symbolic link's text
    // A directory: its entries now, those on the disk, and the changes made since
    // it was last synced, in order.
    std::vector<Entry> entries;
    std::vector<Entry> syncedEntries;
    std::vector<DirChange> pending;
};

inline constexpr int leaseNone = 0;
inline constexpr int leaseRead = 1;
inline constexpr int leaseWrite = 2;
inline constexpr int flockNone = 0;
inline constexpr int flockShared = 1;
inline constexpr int flockExclusive = 2;

// An open file description.
struct Description {
    bool inUse = false;
    int process = 0;
    int inode = 0;
    int64_t position = 0;
    bool readable = false;
    bool writable = false;
    bool append = false;
    int share = shareAll;        // Windows: what this open lets others do
    bool deleting = false;       // Windows: opened for deleting or renaming
    int flock = flockNone;
    int lease = leaseNone;
    int64_t breakDeadline = -1;  // a lease being broken is gone at this time
};

struct Process {
    int pid = 0;
    Uid uid = rootUser;
    std::string cwd;      // absolute, as the process was started or last changed it
    int cwdInode = 0;     // the directory itself: relative names are found in it
    bool alive = false;
};

// What one access of the program touched: for the check that no file of another
// user is read, written or given away.
struct Touch {
    int inode;
    Uid owner;
    char what;  // 'r' read, 'w' written, 'o' given that owner
};

// How the data written since the last sync fares in a power cut.
enum class DataLoss : uint8_t { lost, kept, torn, zeroed };

struct Options {
    // Windows (NTFS, Windows 10 1709 and later): share modes in place of leases and
    // flock sharing, a rename or an erasure refused while an open does not share
    // deleting (else done at once, POSIX semantics), directory changes written
    // through the journal at once.
    bool windows = false;
    bool windowsHold = true;  // the Windows table holds writers off by share modes (else: no hold, 1)
    bool leases = true;          // the file system grants leases
    bool hardLinks = true;       // the file system gives files second names
    int64_t leaseBreakMs = 45000;  // /proc/sys/fs/lease-break-time
    int sectorSize = 16;         // small, so that a short log tears inside a line
};

class Machine {
public:
    Options options;
    std::vector<Inode> inodes;
    std::vector<Description> descriptions;
    std::vector<Process> processes;
    int64_t now = 0;  // milliseconds; only the scheduler moves it
    std::vector<Touch> touches;
    int programPid = 0;  // whose accesses are recorded as touches
    mutable uint64_t programCalls = 0;  // calls the program made, lookups too
    uint64_t changes = 0;               // changes of data, names or what is synced, by anyone
    bool hasUnsyncedData() const;
    // Told of every write of the program: the file and where the bytes begin.
    std::function<void(int inode, std::size_t at, std::string_view bytes)> onProgramWrite;

    Machine();

    // Setting up a world.
    int makeDirectory(std::string_view path, Uid owner, int mode);
    int makeFile(std::string_view path, std::string_view bytes, Uid owner, int mode);
    int makeLink(std::string_view path, std::string_view target, Uid owner);
    int startProcess(Uid uid, std::string_view cwd);
    int changeDirectory(int pid, int directory);
    void endProcess(int pid);  // closes every description the process holds

    // Lookup. follow: a symbolic link as the final component is followed.
    // parent and final name of a path, for the calls that change a directory.
    int lookup(int pid, std::string_view path, bool follow, int* error) const;
    int parentOf(int pid, std::string_view path, std::string* finalName, int* error) const;
    const Entry* entryIn(int directory, std::string_view name) const;
    std::string absolute(int pid, std::string_view path) const;
    std::string pathOf(int directory) const;

    // The calls, as the kernel answers them (0 or an errno value).
    struct OpenFlags {
        bool read = true, write = false, append = false, create = false, exclusive = false, truncate = false,
             noFollow = false, nonBlocking = false, directory = false;
        int createMode = 0666;
        int share = shareAll;  // Windows
    };
    // wouldWait: the open must wait for a lease to be given up (with nonBlocking
    // it fails with eAgain instead); the break has been started either way.
    int open(int pid, std::string_view path, const OpenFlags& flags, int* description, bool* wouldWait);
    int openInode(int pid, int inode, const OpenFlags& flags, int* description, bool* wouldWait);
    int heldInode = -1;  // the file an open that must wait has found
    // Windows: an open's share mode is changed (ReOpenFile), refused while it
    // would conflict with another open.
    int changeShare(int description, int share);
    // Windows: a second open of the file a description is on (ReOpenFile).
    int openAgain(int description, bool read, bool write, int share, int* again);
    bool shareConflict(int inode, bool reading, bool writing, bool deleting, int share, int except) const;
    int close(int description);
    int read(int description, std::string* out, std::size_t count);
    int write(int description, std::string_view bytes, std::size_t* written);
    int seek(int description, int64_t offset, int whence, int64_t* position);
    int truncate(int description, int64_t length);
    int fsync(int description);
    int fsyncPath(int pid, std::string_view directory);
    int unlink(int pid, std::string_view path);
    int rename(int pid, std::string_view from, std::string_view to, bool noReplace);
    int link(int pid, std::string_view from, std::string_view to);
    int symlink(int pid, std::string_view target, std::string_view path);
    int flock(int description, int kind, bool wait, bool* wouldWait);
    int setLease(int description, int kind);
    // fcntl(F_GETLEASE): the lease the description holds; one being broken reads
    // as what it is to become, none (the model breaks a lease whole).
    int getLease(int description) const;
    int chown(int description, Uid owner);
    int chmod(int description, int mode);
    // fcntl(F_SETFL) of O_APPEND alone.
    int setAppend(int description, bool append);

    // The time passes; leases whose break has run out go.
    void advance(int64_t milliseconds);

    // The names a file has, and who has it open how.
    int nameCount(int inode) const;
    bool openForWriting(int inode, int exceptDescription) const;
    bool openByOthers(int inode, int exceptDescription) const;

    // The state a power cut leaves: every directory keeps its synced entries and
    // those of its unsynced changes that `keep` picks, every file its synced data
    // and what its loss makes of the rest; every process ends.
    // keep[i] is for the i-th unsynced change of pendingChanges(); a file's loss is
    // lossOf[inode] where given, else loss.
    void powerCut(DataLoss loss, const std::vector<bool>& keep, const std::vector<DataLoss>& lossOf = {});
    // The unsynced directory changes, as (directory, number) in inode order.
    std::vector<std::pair<int, int>> pendingChanges() const;
    int pendingCount() const;

    const Inode& inode(int id) const { return inodes[id]; }
    Inode& inode(int id) { return inodes[id]; }
    const Description& description(int id) const { return descriptions[id]; }
    const Process& process(int pid) const { return processes[pid]; }

    // A look for the checks: the file a path leads to now, or -1.
    int find(std::string_view path) const;
    std::string contents(std::string_view path) const;
    bool exists(std::string_view path) const { return find(path) >= 0; }

private:
    int newInode(Kind kind, Uid owner, int mode);
    int walk(int start, std::string_view path, bool followFinal, int depth, int* error) const;
    void setEntry(int directory, std::string_view name, int inode, DirChange& change);
    void addChange(int directory, DirChange change);
    void record(int description, char what);
    void release(int inode);
    bool mayWrite(const Process& p, const Inode& node) const;
    bool mayChangeEntry(const Process& p, const Inode& directory, const Inode* victim) const;
    bool leaseConflict(int inode, bool writing, int self);
    void startBreak(int inode, bool writing, int self);
    void expireLeases();
};

// The path split into its directory and final name, on the last slash.
std::string_view finalName(std::string_view path);
std::string_view directoryPart(std::string_view path);

}  // namespace sim

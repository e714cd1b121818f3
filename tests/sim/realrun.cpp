// Running a schedule on the real system.
#include "realrun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <type_traits>
#include <sstream>

#include "dlcredit.h"
#include "logpurge.h"
#include "runtime/runtime.h"
#include "ulcheck.h"

namespace sim {
namespace {

// Replays a schedule of host actions and signals with real processes on a real file system and
// gathers exit codes and files, in the same shape comparisonOf takes from a simulated outcome. The
// world is built under a temporary root, each host is forked once, and the program is forked anew
// for each run. A shared memory block holds the schedule's progress and each host's state, while
// one pipe per host carries one-letter commands. Wrapped calls of the program pass through
// firePoint, which makes the hosts act and waits for them, so the interleaving follows the
// schedule. The root, the shared block and the pipes must exist before the forks, because the
// children only inherit them.
constexpr int maxActors = 4;
constexpr int maxEvents = 32;
constexpr int maximumRuns = 4;
constexpr int64_t forcingBoundMs = 20000;  // a host that does not act by then could not be forced

// A host is waiting only between a first open refused because of a lease and the return of the
// blocking open; it is busy for the rest of an action and idle once a command is handled.
enum ActorPhase : int { idle = 0, busy = 1, waiting = 2 };

// Shared between the test, the program's process and the hosts' processes.
struct Shared {
    // Counts on across the runs of the program: it lives here and not in the program's process, so
    // a rerun continues the numbering.
    uint32_t point;
    // Index of the first event not yet taken. An event used up by a run that then died is not
    // fired again by the next run.
    uint32_t nextEvent;
    uint32_t eventCount;
    Event events[maxEvents];
    // Volatile, because one process writes these while another polls them in a loop and must read
    // memory afresh on each turn.
    volatile int phase[maxActors];
    volatile int done[maxActors];     // actions finished
    // A host has caught up when handled equals sent; while it is held up in an open, sent may run
    // ahead by several commands.
    volatile int handled[maxActors];  // commands taken
    volatile int sent[maxActors];     // commands given
    // Only grows, so that a waiter can compare it with an earlier value and notice a new hold-up.
    volatile int waits[maxActors];    // times held up in an open
    volatile ino_t waitingOn[maxActors];
    int actorCount;
    // Empty means no problem so far; runForReal starts no further run once it is set.
    char problem[256];
};

Shared* shared = nullptr;
bool tracing = std::getenv("SIM_REAL_TRACE") != nullptr;
std::string root;
// The host reads from [0]; the test and the program's process both write to [1].
int commandPipe[maxActors][2];

int64_t nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Keeps the first problem only, since later ones are often its consequences. The text is in shared
// memory, so a report from a child process reaches the test.
void setProblem(const char* text) {
    if (shared->problem[0] == 0) std::snprintf(shared->problem, sizeof shared->problem, "%s", text);
}

void nap() {
    timespec t{0, 200000};
    nanosleep(&t, nullptr);
}

// --- the hosts, as processes ---------------------------------------------------------

std::string real(const std::string& path) { return root + path; }

// An open that a lease holds off: the host says so, then waits in the kernel as
// any host would, on the very file its first try found (a kernel's waiting open
// has found its file; a second look by name could find the new log the purge
// has renamed into place meanwhile). The file is found first without opening it
// (O_PATH breaks no lease), then opened through that.
int openAsHost(const std::string& path, int flags, int actor) {
    int found = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0) return open(path.c_str(), flags, 0644);  // a log made anew
    std::string same = "/proc/self/fd/" + std::to_string(found);
    // O_NONBLOCK turns a lease conflict into EWOULDBLOCK instead of a wait, yet the kernel starts
    // breaking the lease all the same. O_CREAT is dropped because the file has already been found.
    int fd = open(same.c_str(), (flags & ~O_CREAT) | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK) {
        // The flag served only for the try; the host goes on with an ordinary descriptor.
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        close(found);
        return fd;
    }
    struct stat st{};
    fstat(found, &st);
    // The order matters: the inode is stored before the phase, because awaitFreedActors reads it
    // as soon as it sees waiting, and the count is raised last, because it is what releases
    // awaitProgress.
    shared->waitingOn[actor] = st.st_ino;
    shared->phase[actor] = waiting;
    shared->waits[actor] = shared->waits[actor] + 1;
    // Blocks in the kernel until the lease is given up or its break time has run out.
    fd = open(same.c_str(), flags & ~O_CREAT);
    close(found);
    shared->phase[actor] = busy;
    return fd;
}

// fd is the host's single descriptor and lasts from one action to the next. After a failed open it
// is negative, and the operations that need it do nothing until another open succeeds.
void runOp(const World& world, const ActorOp& op, int actor, int& fd) {
    std::string path = real(op.path);
    switch (op.op) {
        case Op::openAppend: fd = openAsHost(path, O_WRONLY | O_APPEND | O_CREAT, actor); break;
        case Op::openWrite: fd = openAsHost(path, O_WRONLY | O_CREAT, actor); break;
        case Op::openTrunc: fd = openAsHost(path, O_WRONLY | O_CREAT | O_TRUNC, actor); break;
        case Op::seekEnd:
            if (fd >= 0) lseek(fd, 0, SEEK_END);
            break;
        case Op::write: {
            if (fd < 0) break;
            std::string text = op.text;
            if (op.record >= 0) {
                // The half is measured without the line end, so the second part carries it. A text
                // of 10 characters makes 12 bytes with CR LF: part 0 writes 5, part 1 the other 7,
                // and a negative part all 12.
                std::string whole = world.records[op.record].text + (world.records[op.record].noLineEnd ? "" : "\r\n");
                std::size_t half = world.records[op.record].text.size() / 2;
                text = op.part < 0 ? whole : op.part == 0 ? whole.substr(0, half) : whole.substr(half);
            }
            if (write(fd, text.data(), text.size()) < 0) setProblem("a host's write failed");
            break;
        }
        case Op::sync:
            if (fd >= 0) fsync(fd);
            break;
        case Op::close:
            if (fd >= 0) close(fd);
            fd = -1;
            break;
        case Op::remove: unlink(path.c_str()); break;
        case Op::renameOver: {
            std::rename(real(op.text).c_str(), path.c_str());
            // The directory is synced too, since the new name is durable only once its directory
            // is.
            int dir = open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
            if (dir >= 0) {
                fsync(dir);
                close(dir);
            }
            break;
        }
        case Op::createAs: {
            // O_EXCL leaves an existing name alone, even a dangling symbolic link; the operation
            // then does nothing.
            int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
            if (made >= 0) {
                if (write(made, op.text.data(), op.text.size()) < 0) setProblem("a host's write failed");
                // The mode given to open is cut by the umask; fchmod sets exactly the one asked
                // for.
                fchmod(made, static_cast<mode_t>(op.mode));
                fsync(made);
                close(made);
            }
            break;
        }
        case Op::hardLink: link(real(op.text).c_str(), path.c_str()); break;
        case Op::symLink: symlink(real(op.text).c_str(), path.c_str()); break;
        default: break;  // bookkeeping of the checks, and what agreement leaves out
    }
}

// Serves one-byte commands until Q or the end of the pipe: F runs all the actions left, another
// letter runs the next one.
[[noreturn]] void hostProcess(const World& world, int actor) {
    for (int k = 0; k < maxActors; ++k) {
        if (k != actor) close(commandPipe[k][0]);
        // A host keeps no write end, not even its own, or its read could never see the end of the
        // pipe.
        close(commandPipe[k][1]);
    }
    const Actor& a = world.actors[actor];
    std::size_t next = 0;
    int fd = -1;
    char command = 0;
    while (read(commandPipe[actor][0], &command, 1) == 1 && command != 'Q') {
        // With 3 actions and next at 1, A gives last 2 and runs one action, while F gives 3 and
        // runs two. With none left, A runs nothing but still counts as handled, so the sender is
        // not kept waiting.
        std::size_t last = command == 'F' ? a.actions.size() : std::min(next + 1, a.actions.size());
        for (; next < last; ++next) {
            shared->phase[actor] = busy;
            for (const ActorOp& op : a.actions[next]) runOp(world, op, actor, fd);
            shared->done[actor] = shared->done[actor] + 1;
        }
        // Idle is set before handled is raised, so whoever sees the command taken does not find
        // the phase of the action just finished.
        shared->phase[actor] = idle;
        shared->handled[actor] = shared->handled[actor] + 1;
    }
    // Leaves without running the exit handlers or flushing the output buffers copied from the test
    // at the fork.
    _exit(0);
}

// Waits until the host has taken every command given, or been held up in an
// open once more.
bool awaitProgress(int actor, int waits) {
    // Gives false only when the bound has passed; true means either caught up or held up again,
    // and the caller must look at the phase to tell which.
    int64_t giveUp = nowMs() + forcingBoundMs;
    while (shared->handled[actor] < shared->sent[actor] && shared->waits[actor] == waits) {
        if (nowMs() > giveUp) return false;
        nap();
    }
    return true;
}

// A host held up in an open goes on once no lease is left on that file: it is
// waited for then, so that it acts where the simulation lets it act.
bool leaseOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // In /proc/locks the inode number ends the device:inode field. The colon and the space keep
    // 5678 from matching 15678 or 56789.
    std::string key = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line)) {
        if (line.find("LEASE") != std::string::npos && line.find(key) != std::string::npos) return true;
    }
    return false;
}

// Called after each wrapped call and after the program's end, since either may have given up a
// lease. Hosts whose file still has a lease are left waiting.
void awaitFreedActors() {
    for (int a = 0; a < shared->actorCount; ++a) {
        if (shared->phase[a] != waiting || leaseOn(shared->waitingOn[a])) continue;
        // Commands queued during the hold-up are waited for as well: with 3 sent and 1 taken, this
        // returns when all 3 are taken or the host is held up in another open.
        if (!awaitProgress(a, shared->waits[a])) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "a host let through by the kernel did not go on (phase %d, commands %d of %d taken, %d waits)",
                          shared->phase[a], shared->handled[a], shared->sent[a], shared->waits[a]);
            setProblem(text);
            if (tracing) {
                std::fprintf(stderr, "host %d waits on inode %lu, phase %d\n", a,
                             static_cast<unsigned long>(shared->waitingOn[a]), shared->phase[a]);
                system("cat /proc/locks >&2");
            }
        }
    }
}

void actNow(int actor) {
    if (tracing) std::fprintf(stderr, "  host %d acts (phase %d)\n", actor, shared->phase[actor]);
    bool heldUp = shared->phase[actor] == waiting;
    // Taken before the command is sent; a host held up at once would otherwise be counted already,
    // and awaitProgress would miss it.
    int waits = shared->waits[actor];
    // Raised before the write, so that handled cannot get ahead of sent.
    shared->sent[actor] = shared->sent[actor] + 1;
    char command = 'A';
    if (write(commandPipe[actor][1], &command, 1) != 1) setProblem("a host is gone");
    if (heldUp) return;  // it takes this once it is let through
    if (!awaitProgress(actor, waits)) setProblem("a host did not act within the bound");
}

// The events of the point now, in the order of the schedule.
void firePoint(bool programRunning) {
    uint32_t here = shared->point++;
    if (tracing) std::fprintf(stderr, "real point %u\n", here);
    // Events are taken strictly in list order. If one for point 5 stands before one for point 3,
    // both fire at point 5, which is why the comparison is not for equality.
    while (shared->nextEvent < shared->eventCount && shared->events[shared->nextEvent].point <= here) {
        // The index moves on before the event is carried out, because a raised signal may end this
        // process on the spot.
        const Event& e = shared->events[shared->nextEvent++];
        if (e.kind == EventKind::action && e.actor < shared->actorCount) actNow(e.actor);
        else if (e.kind == EventKind::signal && programRunning) raise(e.signal);
    }
}

// --- the program's table: the system's, every call a point --------------------------

const DosServices* realTable = nullptr;
DosServices counted;

template <auto Entry>
struct Counted;
// Takes the result and argument types from the table entry itself, so each wrapper is a plain
// function of exactly the entry's type and can be stored in its place.
template <typename R, typename... Args, R (*DosServices::*Entry)(Args...)>
struct Counted<Entry> {
    static R call(Args... args) {
        // The events come before the call, so the call already meets what the hosts did at this
        // point. Hosts it lets through are waited for before the program goes on.
        firePoint(true);
        if constexpr (std::is_void_v<R>) {
            (realTable->*Entry)(args...);
            awaitFreedActors();
        } else {
            R result = (realTable->*Entry)(args...);
            awaitFreedActors();
            return result;
        }
    }
};

// Runs only in the program's forked process, so the test's own dos pointer stays as it was.
void installCountedTable() {
    realTable = &linuxServices();
    // The whole table is copied first: an entry not replaced below goes straight to the system and
    // makes no point.
    counted = *realTable;
    counted.openFile = Counted<&DosServices::openFile>::call;
    counted.createFile = Counted<&DosServices::createFile>::call;
    counted.createTemp = Counted<&DosServices::createTemp>::call;
    counted.createNew = Counted<&DosServices::createNew>::call;
    counted.readFile = Counted<&DosServices::readFile>::call;
    counted.writeFile = Counted<&DosServices::writeFile>::call;
    counted.appendToFile = Counted<&DosServices::appendToFile>::call;
    counted.commitFile = Counted<&DosServices::commitFile>::call;
    counted.closeFile = Counted<&DosServices::closeFile>::call;
    counted.movePointer = Counted<&DosServices::movePointer>::call;
    counted.deviceInfo = Counted<&DosServices::deviceInfo>::call;
    counted.deleteFile = Counted<&DosServices::deleteFile>::call;
    counted.linkFile = Counted<&DosServices::linkFile>::call;
    counted.fileInfo = Counted<&DosServices::fileInfo>::call;
    counted.handleInfo = Counted<&DosServices::handleInfo>::call;
    counted.linkTarget = Counted<&DosServices::linkTarget>::call;
    counted.renameFile = Counted<&DosServices::renameFile>::call;
    counted.replaceFile = Counted<&DosServices::replaceFile>::call;
    counted.replaceFileUncommitted = Counted<&DosServices::replaceFileUncommitted>::call;
    counted.lockDirectory = Counted<&DosServices::lockDirectory>::call;
    counted.changeDirectory = Counted<&DosServices::changeDirectory>::call;
    counted.commitDirectory = Counted<&DosServices::commitDirectory>::call;
    counted.holdWriters = Counted<&DosServices::holdWriters>::call;
    counted.releaseWriters = Counted<&DosServices::releaseWriters>::call;
    counted.holdWaitedOn = Counted<&DosServices::holdWaitedOn>::call;
    counted.pause = Counted<&DosServices::pause>::call;
    dos = &counted;
}

// --- the world, made for real ---------------------------------------------------------

// The owner the world gives a file, where the real run may give it (as root): the
// programs then see the host's files as the simulated machine shows them, and ask
// the same questions about them.
void giveOwner(const std::string& here, const Inode& node) {
    // lchown changes a symbolic link itself and not its target. The world's user number serves as
    // the group too.
    if (geteuid() == 0 && lchown(real(here).c_str(), node.owner, node.owner) != 0) setProblem("a file's owner was refused");
}

// Recreates a directory's entries below root, going down into subdirectories. made maps a
// simulated inode to the first path written for it, which is how second names are recognised.
void materialize(const Machine& m, int directory, const std::string& path, std::map<int, std::string>& made) {
    for (const Entry& e : m.inode(directory).entries) {
        const Inode& node = m.inode(e.inode);
        std::string here = path + "/" + e.name;
        if (here == "/home") continue;  // other users' homes: no scenario here needs them
        if (node.kind == Kind::directory) {
            mkdir(real(here).c_str(), 0755);
            // mkdir's mode is cut by the umask, so the world's mode is set separately.
            chmod(real(here).c_str(), static_cast<mode_t>(node.mode));
            giveOwner(here, node);
            materialize(m, node.id, here, made);
        } else if (node.kind == Kind::regular) {
            // If inode 7 is both /bbs/a and /bbs/b, the first is written as a file and the second
            // becomes a hard link to it, so a write through one name shows under the other.
            if (auto it = made.find(node.id); it != made.end()) {
                link(real(it->second).c_str(), real(here).c_str());
                continue;
            }
            // The stream is a temporary and closes at the end of this statement, so the bytes are
            // written out before the mode and owner change.
            std::ofstream(real(here), std::ios::binary) << node.data;
            chmod(real(here).c_str(), static_cast<mode_t>(node.mode));
            giveOwner(here, node);
            made[node.id] = here;
        } else if (node.kind == Kind::symlink) {
            // An absolute target is moved below root, or the link would lead out of the made
            // world; a relative one works unchanged.
            symlink(node.target.starts_with('/') ? real(node.target).c_str() : node.target.c_str(), real(here).c_str());
        }
    }
}

// Replaces the first number of a temporary name, which can differ between the two runs, and keeps
// the second: /bbs/x.1234-2.tmp becomes /bbs/x.N-2.tmp.
std::string normalName(const std::string& path) {
    static const std::regex process(R"(\.\d+-(\d+)\.tmp$)");
    return std::regex_replace(path, process, ".N-$1.tmp");
}

// Gathers regular files only, keyed by their path below top. Symbolic links are neither followed
// nor listed, and an empty directory leaves no trace.
void collect(const std::string& top, const std::string& below, std::map<std::string, std::string>& files) {
    for (const auto& entry : std::filesystem::directory_iterator(top + below)) {
        std::string name = below + "/" + entry.path().filename().string();
        if (entry.is_directory() && !entry.is_symlink()) {
            collect(top, name, files);
        } else if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[normalName(name)] = bytes.str();
        }
    }
}

// The simulated counterpart of collect: it must choose and name files the same way, or the two
// maps would differ without a difference in behaviour.
void collectSimulated(const Machine& m, int directory, const std::string& path, std::map<std::string, std::string>& files) {
    for (const Entry& e : m.inode(directory).entries) {
        const Inode& node = m.inode(e.inode);
        std::string here = path + "/" + e.name;
        if (node.kind == Kind::directory) collectSimulated(m, node.id, here, files);
        else if (node.kind == Kind::regular) files[normalName(here)] = node.data;
    }
}

[[noreturn]] void programProcess(const World& world, int output) {
    dup2(output, 1);
    // Only descriptor 1 still holds the pipe here, so the reader sees its end when the program's
    // output is closed.
    close(output);
    // The write ends stay open, since firePoint sends the hosts their commands from this process.
    for (int k = 0; k < maxActors; ++k) close(commandPipe[k][0]);
    if (chdir(real(world.cwd).c_str()) != 0) _exit(120);
    // Gives each drive its directory below root through an environment variable, set before the
    // program starts.
    for (const auto& [drive, path] : world.environment.drives) {
        std::string variable = std::string("BBS_DRIVE_") + drive;
        setenv(variable.c_str(), real(path).c_str(), 1);
    }
    // argv points into these strings, so the copy must neither change nor go away while the
    // program runs. The closing null pointer is not counted in argc.
    std::vector<std::string> words = world.arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    installCountedTable();
    switch (world.program) {
        case Program::logpurge: runLogpurge(argc, argv.data());
        case Program::dlcredit: runDlcredit(argc, argv.data());
        case Program::ulcheck: runUlcheck(argc, argv.data());
    }
    _exit(121);
}

int runProgramForReal(const World& world) {
    int output[2];
    if (pipe(output) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(output[0]);
        programProcess(world, output[1]);
    }
    // While the test held a write end itself, the read loop below would not see the end of the
    // output.
    close(output[1]);
    char buffer[512];
    // The output is thrown away but must be read, as a full pipe would block the program.
    while (read(output[0], buffer, sizeof buffer) > 0) {
    }
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program's exit closes its descriptors and so drops its leases; hosts held up by them go
    // on now, before the next point.
    awaitFreedActors();
    // A death by signal reads as a shell shows it: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The host's script after a complete dlcredit run, as the simulation's does it.
void applyResultForReal(const World& world) {
    std::string result = real(world.cwd) + "/tarvek.$$$";
    if (unlink(result.c_str()) == 0) {
        // The directory is synced only if there was a file to remove, to make the removal durable.
        int dir = open(real(world.cwd).c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
}

}  // namespace

// Takes the exit codes and the regular files below /bbs, the same subtree runForReal collects;
// without a /bbs the file map stays empty.
Comparison comparisonOf(const World& world, const Outcome& outcome) {
    Comparison c;
    for (const RunEnd& r : outcome.runs) c.codes.push_back(r.code);
    int error = 0;
    int bbs = world.machine.lookup(0, "/bbs", true, &error);
    if (bbs >= 0) collectSimulated(world.machine, bbs, "/bbs", c.files);
    return c;
}

Comparison runForReal(const Scenario& scenario, const Schedule& schedule, std::string* problem,
                      const std::string& base) {
    Comparison result;
    World world(scenario);
    // The shared block has fixed arrays, so a larger world or schedule is turned away before
    // anything is made.
    if (static_cast<int>(world.actors.size()) > maxActors || schedule.events.size() > maxEvents) {
        *problem = "too large for the real run";
        return result;
    }
    for (const Event& e : schedule.events) {
        if (e.kind == EventKind::powerCut) {
            *problem = "a power cut has no real counterpart";
            return result;
        }
    }
    std::string where = base + "/simreal.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in a zero byte.
    std::vector<char> pattern(where.begin(), where.end());
    pattern.push_back(0);
    if (mkdtemp(pattern.data()) == nullptr) {
        *problem = "no temporary directory";
        return result;
    }
    root = pattern.data();
    std::map<int, std::string> made;
    // Inode 0 is the simulated root directory; with the empty path its entry bbs becomes /bbs.
    materialize(world.machine, 0, "", made);

    // Shared and anonymous: processes forked later see the same memory, with no file behind it.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // The braces zero the block: the phases start as idle, the counters at 0 and the problem
    // empty.
    shared = new (memory) Shared{};
    shared->eventCount = static_cast<uint32_t>(schedule.events.size());
    for (std::size_t i = 0; i < schedule.events.size(); ++i) shared->events[i] = schedule.events[i];
    shared->actorCount = static_cast<int>(world.actors.size());

    std::vector<pid_t> hosts;
    // Pipes are made for unused actors too, because the children close all maxActors pairs without
    // asking how many are in use.
    for (int k = 0; k < maxActors; ++k) {
        if (pipe(commandPipe[k]) != 0) *problem = "no pipe";
    }
    for (int a = 0; a < shared->actorCount; ++a) {
        pid_t pid = fork();
        if (pid == 0) hostProcess(world, a);
        hosts.push_back(pid);
    }
    // Comes after the forks, as each host inherits its read end from this process.
    for (int k = 0; k < maxActors; ++k) close(commandPipe[k][0]);

    for (int runs = 0; runs < maximumRuns && shared->problem[0] == 0; ++runs) {
        int code = runProgramForReal(world);
        result.codes.push_back(code);
        // The end of a run is a point, and the one after the script is another, so a host can act
        // on either side of the script.
        firePoint(false);
        if (code == 0 && world.program == Program::dlcredit) applyResultForReal(world);
        firePoint(false);
        // 129, 131 and 143 are 128 plus SIGHUP, SIGQUIT and SIGTERM.
        bool signalled = code == 255 || code == 129 || code == 131 || code == 143;
        bool again = signalled;
        if (world.program == Program::dlcredit) {
            // dlcredit runs again only while dlinfo.tvk is still there, after a clean end as well
            // as a signalled one; the other programs run again only after a signalled one.
            again = access((real(world.cwd) + "/dlinfo.tvk").c_str(), F_OK) == 0 && (again || code == 0);
        }
        if (!again) break;
    }
    // Whatever the hosts still had to do, they do now, one after the other.
    for (int a = 0; a < shared->actorCount; ++a) {
        // Counted like any command. Commands still queued in the pipe are taken first, then F runs
        // what is left.
        shared->sent[a] = shared->sent[a] + 1;
        char command = 'F';
        if (write(commandPipe[a][1], &command, 1) != 1) setProblem("a host is gone");
        int64_t giveUp = nowMs() + forcingBoundMs;
        auto all = static_cast<int>(world.actors[a].actions.size());
        while ((shared->done[a] < all || shared->phase[a] != idle) && nowMs() < giveUp) nap();
        if (shared->done[a] < all) setProblem("a host did not finish its actions");
    }
    for (int a = 0; a < shared->actorCount; ++a) {
        char command = 'Q';
        if (write(commandPipe[a][1], &command, 1) != 1) setProblem("a host is gone");
        close(commandPipe[a][1]);
    }
    // The hosts have ended before the files are collected, so nothing changes under the reading.
    for (pid_t pid : hosts) waitpid(pid, nullptr, 0);
    for (int k = shared->actorCount; k < maxActors; ++k) close(commandPipe[k][1]);
    // Copied out before the shared block is unmapped below.
    if (shared->problem[0] != 0) *problem = shared->problem;
    collect(root, "/bbs", result.files);
    std::filesystem::remove_all(root);
    munmap(memory, sizeof(Shared));
    shared = nullptr;
    return result;
}

}  // namespace sim

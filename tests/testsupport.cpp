// Test support: child processes, the fault-injecting service table, temp files.
#include "testsupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

ChildResult runInChild(const std::function<void()>& body, const std::string& cwd) {
    // Closed on exec, so that a program another thread starts meanwhile does not
    // hold these pipes open and keep their reader waiting.
    int outFds[2];
    int errFds[2];
    if (pipe2(outFds, O_CLOEXEC) != 0 || pipe2(errFds, O_CLOEXEC) != 0) std::abort();
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(outFds[0]);
        close(errFds[0]);
        dup2(outFds[1], 1);
        dup2(errFds[1], 2);
        close(outFds[1]);
        close(errFds[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(99);
        body();
        _exit(0);
    }
    close(outFds[1]);
    close(errFds[1]);
    // Both streams at once, so that neither can fill its pipe and stall the child.
    ChildResult result{0, "", ""};
    pollfd streams[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
    std::string* texts[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

static ServiceLog* sharedLog() {
    static ServiceLog* log = [] {
        void* p = mmap(nullptr, sizeof(ServiceLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<ServiceLog*>(p);
    }();
    return log;
}

ServiceLog& serviceLog() { return *sharedLog(); }

ServiceLog& resetServiceLog() {
    std::memset(sharedLog(), 0, sizeof(ServiceLog));
    return *sharedLog();
}

// True when this call is the one to fail; names it in the log.
static bool failThisCall(const char* service) {
    ServiceLog& log = serviceLog();
    ++log.calls;
    bool named = log.failService[0] != 0 && std::strcmp(service, log.failService) == 0 &&
                 ++log.failServiceCalls == log.failServiceCall;
    if (!named && (log.failAt == 0 || log.calls != log.failAt)) return false;
    std::snprintf(log.failedService, sizeof log.failedService, "%s", service);
    return true;
}

static const DosServices& sys() { return posixServices(); }

// One counted call: failed before it does anything, or after it has done its work
// (failAfterWork), and followed by a console interrupt when it is the call named by
// interruptAfter. An interrupt raised here, outside the system's own service, is
// acted on at once, as one that arrived during the service is as the service returns.
template <typename Call>
static DosError serve(const char* service, Call call, DosError failedResult) {
    ServiceLog& log = serviceLog();
    bool failing = failThisCall(service);
    int number = log.calls;
    DosError result = failedResult;
    // A short write fails only a write: any other call picked then does its work.
    bool notAWrite = log.failAsShortWrite && std::strcmp(service, "writeFile") != 0;
    if (!failing || log.failAfterWork || notAWrite) result = call();
    if (failing && log.failAfterWork) result = log.failCode;
    if (log.interruptAfter != 0 && number == log.interruptAfter) {
        std::snprintf(log.interruptedService, sizeof log.interruptedService, "%s", service);
        raise(log.interruptSignal != 0 ? log.interruptSignal : SIGINT);
    }
    return result;
}

static DosVersion testVersion() { return serviceLog().fakeVersion ? serviceLog().version : sys().getVersion(); }
static DosError testOpen(const char* name, uint8_t mode, DosHandle* h) {
    serviceLog().lastOpenMode = mode;
    return serve("openFile", [&] { return sys().openFile(name, mode, h); }, serviceLog().failCode);
}
static DosError testCreate(const char* name, DosHandle* h) {
    return serve("createFile", [&] { return sys().createFile(name, h); }, serviceLog().failCode);
}
static DosError testCreateTemp(const char* target, char* temp, DosHandle* h) {
    return serve("createTemp", [&] { return sys().createTemp(target, temp, h); }, serviceLog().failCode);
}
static DosError testCreateNew(const char* name, const char* like, DosHandle* h) {
    return serve("createNew", [&] { return sys().createNew(name, like, h); }, serviceLog().failCode);
}
static DosError testRead(DosHandle h, void* b, uint16_t n, uint16_t* got) {
    ++serviceLog().readCount;
    *got = 0;
    return serve("readFile", [&] { return sys().readFile(h, b, n, got); }, serviceLog().failCode);
}
static DosError testWrite(DosHandle h, const void* b, uint16_t n, uint16_t* written) {
    ServiceLog& log = serviceLog();
    if (log.writeCount < 256) log.writeSizes[log.writeCount] = n;
    ++log.writeCount;
    *written = 0;
    return serve("writeFile", [&] { return sys().writeFile(h, b, n, written); },
                 log.failAsShortWrite ? DosError{0} : log.failCode);
}
static DosError testCommit(DosHandle h) {
    return serve("commitFile", [&] { return sys().commitFile(h); }, serviceLog().failCode);
}
static DosError testClose(DosHandle h) {
    return serve("closeFile", [&] { return sys().closeFile(h); }, serviceLog().failCode);
}
static DosError testMove(DosHandle h, int64_t off, uint8_t origin, int64_t* pos) {
    return serve("movePointer", [&] { return sys().movePointer(h, off, origin, pos); }, serviceLog().failCode);
}
static DosError testDeviceInfo(DosHandle h, uint16_t* info) {
    return serve("deviceInfo", [&] { return sys().deviceInfo(h, info); }, serviceLog().failCode);
}
static DosError testLock(DosHandle h, uint8_t unlock, uint32_t off, uint32_t len) {
    return serve("lockRegion", [&] { return sys().lockRegion(h, unlock, off, len); }, serviceLog().failCode);
}
static DosError testDelete(const char* name) {
    return serve("deleteFile", [&] { return sys().deleteFile(name); }, serviceLog().failCode);
}
static DosError testLinkFile(const char* from, const char* to) {
    return serve("linkFile", [&] { return sys().linkFile(from, to); }, serviceLog().failCode);
}
static DosError testFileInfo(const char* name, DosFileInfo* info) {
    return serve("fileInfo", [&] { return sys().fileInfo(name, info); }, serviceLog().failCode);
}
static DosError testLinkTarget(const char* name, char* target, int capacity) {
    return serve("linkTarget", [&] { return sys().linkTarget(name, target, capacity); }, serviceLog().failCode);
}
static DosError testAppendRecord(const char* name, const void* bytes, uint16_t count) {
    return serve("appendRecord", [&] { return sys().appendRecord(name, bytes, count); }, serviceLog().failCode);
}
static void startLateWriter() {
    ServiceLog& log = serviceLog();
    log.lateWriterStarted = true;
    log.lateWriterCall = log.calls;
    pid_t writer = fork();
    if (writer != 0) {
        log.lateWriterPid = writer;
        return;
    }
    // The purge's own descriptors go first: the log's would carry its hold into
    // this process, and the open below would wait on it.
    close_range(3, ~0U, 0);
    int fd = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
    usleep(5000);
    size_t length = std::strlen(lateRecord);
    if (fd < 0 || write(fd, lateRecord, length) != static_cast<ssize_t>(length)) _exit(1);
    close(fd);
    log.lateWriterDone = true;
    _exit(0);
}

static DosError testHoldWriters(DosHandle h) {
    if (serviceLog().refuseHolds) return serve("holdWriters", [] { return errInvalidFunction; }, serviceLog().failCode);
    DosError result = serve("holdWriters", [&] { return sys().holdWriters(h); }, serviceLog().failCode);
    if (result == 0 && serviceLog().lateWriter && !serviceLog().lateWriterStarted) startLateWriter();
    return result;
}

void waitForLateWriter() {
    ServiceLog& log = serviceLog();
    if (!log.lateWriterStarted) return;
    for (int i = 0; i < 5000 && !log.lateWriterDone && (log.lateWriterPid == 0 || kill(log.lateWriterPid, 0) == 0); ++i) {
        usleep(1000);
    }
}
static DosError testReleaseWriters(DosHandle h) {
    return serve("releaseWriters", [&] { return sys().releaseWriters(h); }, serviceLog().failCode);
}
static DosError testRename(const char* from, const char* to) {
    return serve("renameFile", [&] { return sys().renameFile(from, to); }, serviceLog().failCode);
}
static DosError testReplace(const char* from, const char* to) {
    return serve("replaceFile", [&] { return sys().replaceFile(from, to); }, serviceLog().failCode);
}
static DosError testLockDirectory(const char* name, bool wait, DosHandle* h) {
    return serve("lockDirectory", [&] { return sys().lockDirectory(name, wait, h); }, serviceLog().failCode);
}
static DosDate testDate() { return serviceLog().fakeDate ? serviceLog().date : sys().getDate(); }
static std::string_view testTail() { return sys().commandTail(); }
static void testConsole(char c) { sys().consoleOut(c); }
static void testInstall(void (*a)(uint8_t), void (*b)()) { sys().installHandlers(a, b); }
static void testRestore() { sys().restoreHandlers(); }
static void testExit(uint8_t code) { sys().exitProcess(code); }
static void testPause(uint16_t milliseconds) {
    if (!serviceLog().skipPauses) sys().pause(milliseconds);
}

static void testDescribeName(const char* name, char* text, uint16_t capacity) {
    sys().describeName(name, text, capacity);
}
static void testErrorOut(const char* text) { sys().errorOut(text); }

static const DosServices testTable = {
    .getVersion = testVersion,
    .openFile = testOpen,
    .createFile = testCreate,
    .createTemp = testCreateTemp,
    .createNew = testCreateNew,
    .readFile = testRead,
    .writeFile = testWrite,
    .commitFile = testCommit,
    .closeFile = testClose,
    .movePointer = testMove,
    .deviceInfo = testDeviceInfo,
    .lockRegion = testLock,
    .deleteFile = testDelete,
    .linkFile = testLinkFile,
    .fileInfo = testFileInfo,
    .linkTarget = testLinkTarget,
    .appendRecord = testAppendRecord,
    .renameFile = testRename,
    .replaceFile = testReplace,
    .lockDirectory = testLockDirectory,
    .holdWriters = testHoldWriters,
    .releaseWriters = testReleaseWriters,
    .getDate = testDate,
    .commandTail = testTail,
    .consoleOut = testConsole,
    .installHandlers = testInstall,
    .restoreHandlers = testRestore,
    .exitProcess = testExit,
    .pause = testPause,
    .describeName = testDescribeName,
    .errorOut = testErrorOut,
    .readAhead = nullptr,  // no read-ahead look: every byte comes through readFile, counted or failed
};

void installTestServices() { dos = &testTable; }
void installSystemServices() { dos = &posixServices(); }

namespace {

// The directories a test process has made, removed when it ends (and only by the
// process that made them: children leave through _exit).
struct TempDirs {
    pid_t owner = getpid();
    std::vector<std::string> made;
    ~TempDirs() {
        if (getpid() != owner) return;
        for (const std::string& dir : made) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};
TempDirs tempDirs;

}  // namespace

std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ucXXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    if (getpid() == tempDirs.owner) tempDirs.made.push_back(pattern);
    return pattern;
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

ChildResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdinPath, const std::vector<std::string>& env) {
    // Everything the child needs is made here: a child forked while another thread
    // of the test allocates must not allocate itself (the sanitizers' allocator
    // may be locked for ever in it).
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const std::string& extra : env) {
            std::string_view name = std::string_view(extra).substr(0, extra.find('=') + 1);
            replaced = replaced || entry.starts_with(name);
        }
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& extra : env) envp.push_back(const_cast<char*>(extra.c_str()));
    envp.push_back(nullptr);
    const char* input = stdinPath.empty() ? "/dev/null" : stdinPath.c_str();
    return runInChild(
        [&] {
            int in = open(input, O_RDONLY);
            if (in < 0) _exit(98);
            dup2(in, 0);
            close(in);
            execve(binary.c_str(), argv.data(), envp.data());
            _exit(97);
        },
        cwd);
}

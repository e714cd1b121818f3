// Test support on Linux: forked children, the service log in shared memory, temp
// directories and the programs started with execve.
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

ServiceLog& serviceLog() {
    static ServiceLog* log = [] {
        void* p = mmap(nullptr, sizeof(ServiceLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return static_cast<ServiceLog*>(p);
    }();
    return *log;
}

const DosServices& systemServices() { return linuxServices(); }

void raiseConsoleInterrupt() { raise(SIGINT); }

void sendFromAnotherProcess(int signalNumber) {
    pid_t target = getpid();
    pid_t sender = fork();
    if (sender < 0) std::abort();
    if (sender == 0) {
        kill(target, signalNumber);
        _exit(0);
    }
    // The signal is acted on before this wait gives the process back its turn.
    while (waitpid(sender, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The signal of a fault comes as another program's kill sends it: raised by the
// process itself it would stand for a fault of its own.
void raiseInterruptSignal(int signalNumber) {
    int sent = signalNumber != 0 ? signalNumber : SIGINT;
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        if (sent == fault) {
            sendFromAnotherProcess(sent);
            return;
        }
    }
    raise(sent);
}

void setChildArguments(int, char**) {}

void startLateWriter() {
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

void waitForLateWriter() {
    ServiceLog& log = serviceLog();
    if (!log.lateWriterStarted) return;
    // It ends within moments of the purge's end; the bound only keeps a writer that
    // hangs from holding the test for ever.
    for (int i = 0; i < 60000 && !log.lateWriterDone && (log.lateWriterPid == 0 || kill(log.lateWriterPid, 0) == 0); ++i) {
        usleep(1000);
    }
}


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

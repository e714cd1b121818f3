// Test support on Windows. A piece of a program runs in the test's own process:
// the system's table is wrapped so that the run's end throws back to runInChild,
// its console output is captured, and the files it leaves open are closed as the
// system would close them at a process's end. Programs are started with
// CreateProcessA, their command line joined from the arguments.
#include "testsupport.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "dos/win32/win32_interrupt.h"
#include "runtime/runtime.h"

namespace {

// Thrown by the wrapped exitProcess inside runInChild.
struct ChildEnd {
    int code;
};

bool inChild = false;
std::string childOutput;
std::string childErrors;
std::string childTail;
std::set<DosHandle> childHandles;

const DosServices& win32() { return win32Services(); }

void track(DosError result, const DosHandle* handle) {
    if (inChild && result == 0 && *handle != noHandle) childHandles.insert(*handle);
}

DosError childOpen(const char* name, uint8_t mode, DosHandle* h) {
    DosError result = win32().openFile(name, mode, h);
    track(result, h);
    return result;
}
DosError childCreate(const char* name, DosHandle* h) {
    DosError result = win32().createFile(name, h);
    track(result, h);
    return result;
}
DosError childCreateTemp(const char* target, char* temp, DosHandle* h) {
    DosError result = win32().createTemp(target, temp, h);
    track(result, h);
    return result;
}
DosError childCreateNew(const char* name, const char* like, DosHandle* h) {
    DosError result = win32().createNew(name, like, h);
    track(result, h);
    return result;
}
DosError childLockDirectory(const char* name, bool wait, DosHandle* h) {
    DosError result = win32().lockDirectory(name, wait, h);
    track(result, h);
    return result;
}
DosError childClose(DosHandle h) {
    childHandles.erase(h);
    return win32().closeFile(h);
}
std::string_view childCommandTail() { return inChild ? std::string_view(childTail) : win32().commandTail(); }
void childConsole(char c) {
    if (inChild) childOutput += c;
    else win32().consoleOut(c);
}
void childErrorOut(const char* text) {
    if (!inChild) return win32().errorOut(text);
    childErrors += text;
    childErrors += "\r\n";
}
void childExit(uint8_t code) {
    if (inChild) throw ChildEnd{code};
    win32().exitProcess(code);
}

const DosServices childTable = [] {
    DosServices table = win32Services();
    table.openFile = childOpen;
    table.createFile = childCreate;
    table.createTemp = childCreateTemp;
    table.createNew = childCreateNew;
    table.lockDirectory = childLockDirectory;
    table.closeFile = childClose;
    table.commandTail = childCommandTail;
    table.consoleOut = childConsole;
    table.errorOut = childErrorOut;
    table.exitProcess = childExit;
    return table;
}();

}  // namespace

const DosServices& systemServices() { return childTable; }

ChildResult runInChild(const std::function<void()>& body, const std::string& cwd) {
    const DosServices* saved = dos;
    std::error_code ignored;
    std::filesystem::path home = std::filesystem::current_path(ignored);
    if (!cwd.empty() && !SetCurrentDirectoryA(cwd.c_str())) return {99, "", ""};
    // The system's own table ends the process: the wrapped one is put in its place.
    if (dos == &win32Services()) dos = &childTable;
    inChild = true;
    childOutput.clear();
    childErrors.clear();
    childHandles.clear();
    int code = 0;
    try {
        body();
    } catch (const ChildEnd& end) {
        code = end.code;
    }
    inChild = false;
    childTail.clear();
    // What a process's end does: its files are closed, its handlers are gone, and
    // nothing of its state reaches the next run.
    for (DosHandle h : childHandles) win32().closeFile(h);
    childHandles.clear();
    win32().restoreHandlers();
    ioStatus = 0;
    defaultOpenMode = 2;
    dos = saved;
    SetCurrentDirectoryA(home.string().c_str());
    return {code, childOutput, childErrors};
}

ServiceLog& serviceLog() {
    static ServiceLog log;
    return log;
}

void raiseConsoleInterrupt() { interruptFromThisThread(); }

void raiseInterruptSignal(int) { interruptFromThisThread(); }

// Windows holds no writers off, so the writer a hold starts is never started.
void startLateWriter() {}
void waitForLateWriter() {}

void setChildArguments(int argc, char** argv) {
    childTail.clear();
    for (int i = 1; i < argc; ++i) childTail += std::string(" ") + argv[i];
}

namespace {

// The directories the test program has made, removed when it ends.
struct TempDirs {
    std::vector<std::string> made;
    ~TempDirs() {
        for (const std::string& dir : made) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};
TempDirs tempDirs;

}  // namespace

std::string makeTempDir() {
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) std::abort();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[MAX_PATH + 64];
        std::snprintf(name, sizeof name, "%suc%lu-%u", base, GetCurrentProcessId(), counter++);
        if (CreateDirectoryA(name, nullptr)) {
            tempDirs.made.push_back(name);
            return name;
        }
    }
    std::abort();
}

namespace {

// The program's path: as given when it names a directory, else beside this program.
std::string programPath(const std::string& binary) {
    if (binary.find_first_of("\\/:") != std::string::npos) return binary;
    char self[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + binary;
}

// The environment block: this process's, with the extra entries in place of the
// ones of the same names.
std::string environmentBlock(const std::vector<std::string>& env) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* e = strings; *e != 0; e += std::strlen(e) + 1) {
        std::string_view entry(e);
        bool replaced = false;
        for (const std::string& extra : env) {
            std::string_view name = std::string_view(extra).substr(0, extra.find('=') + 1);
            replaced = replaced || entry.starts_with(name);
        }
        if (!replaced) block.append(entry).push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& extra : env) block.append(extra).push_back('\0');
    block.push_back('\0');
    return block;
}

// Handles are made inheritable only for the moment a program is started, one start
// at a time, so a program another thread starts never holds this one's pipe.
std::mutex startLock;

}  // namespace

ChildResult runProgramWithTail(const std::string& binary, const std::string& tail, const std::string& cwd,
                               const std::string& stdinPath, const std::vector<std::string>& env) {
    std::string path = programPath(binary);
    std::string commandLine = "\"" + path + "\"" + tail;
    std::string block = environmentBlock(env);
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr, input = nullptr;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    {
        std::lock_guard<std::mutex> hold(startLock);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) std::abort();
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        input = CreateFileA(stdinPath.empty() ? "NUL" : stdinPath.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        started = CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    }
    // Both streams at once, so that neither can fill its pipe and stall the program.
    auto drain = [](HANDLE pipe, std::string& text) {
        char chunk[4096];
        DWORD n = 0;
        while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
        CloseHandle(pipe);
    };
    std::string output, errorText;
    std::thread errorReader(drain, errRead, std::ref(errorText));
    drain(outRead, output);
    errorReader.join();
    if (!started) return {97, output, errorText};
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {static_cast<int>(code), output, errorText};
}

ChildResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdinPath, const std::vector<std::string>& env) {
    std::string tail;
    for (const std::string& a : args) tail += " " + a;
    return runProgramWithTail(binary, tail, cwd, stdinPath, env);
}

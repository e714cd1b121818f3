// Test support: the fault-injecting service table and files, the same on every
// platform (the platform's own part is in testsupport_linux.cpp or
// testsupport_win32.cpp).
#include "testsupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Puts a counting, fault-injecting layer between the programs under test and the real system
// services. Each file service in testTable passes its work as a lambda to serve, which asks
// failThisCall whether this call is to fail, runs or skips the work, and may raise an interrupt
// afterwards. The settings and the counts share one record, serviceLog(), so a test clears it
// here, sets what it wants, and only then runs code with the test table installed. All zeros means
// no failure, no interrupt and real date and version. The remaining functions write, read and list
// files for the tests.
ServiceLog& resetServiceLog() {
    std::memset(&serviceLog(), 0, sizeof(ServiceLog));
    return serviceLog();
}

// True when this call is the one to fail; names it in the log.
static bool failThisCall(const char* service) {
    // Must run exactly once per counted call, since asking also advances the counters.
    ServiceLog& log = serviceLog();
    ++log.calls;
    // The second counter moves only when the name matches, so failServiceCall numbers the calls of
    // that one service from 1. With failService "readFile" and failServiceCall 2, the first read
    // brings the counter to 1 and passes, the second brings it to 2 and fails, and the third
    // passes again.
    bool named = log.failService[0] != 0 && std::strcmp(service, log.failService) == 0 &&
                 ++log.failServiceCalls == log.failServiceCall;
    // failAt counts over all services together, also from 1, so 0 can stand for no failure. Either
    // way of picking a call is enough on its own.
    if (!named && (log.failAt == 0 || log.calls != log.failAt)) return false;
    std::snprintf(log.failedService, sizeof log.failedService, "%s", service);
    return true;
}

static const DosServices& sys() { return systemServices(); }

// One counted call: failed before it does anything, or after it has done its work
// (failAfterWork), and followed by a console interrupt when it is the call named by
// interruptAfter. An interrupt raised here, outside the system's own service, is
// acted on at once, as one that arrived during the service is as the service returns.
template <typename Call>
static DosError serve(const char* service, Call call, DosError failedResult) {
    ServiceLog& log = serviceLog();
    bool failing = failThisCall(service);
    // Taken before the work runs, so the interrupt test below compares this call's own number.
    int number = log.calls;
    DosError result = failedResult;
    // A short write fails only a write: any other call picked then does its work.
    bool notAWrite = log.failAsShortWrite && std::strcmp(service, "writeFile") != 0 &&
                     std::strcmp(service, "appendToFile") != 0;
    // Three outcomes for a picked call: normally the work is skipped and failedResult returned;
    // with failAfterWork the work happens, but the next line replaces its result by failCode; with
    // failAsShortWrite alone, a service other than the two writes keeps its real result, though
    // failedService still names it.
    if (!failing || log.failAfterWork || notAWrite) result = call();
    if (failing && log.failAfterWork) result = log.failCode;
    // Independent of failure: the call with this number is interrupted whether it succeeded or
    // not. The service's name is stored first, because the handler may not return here.
    if (log.interruptAfter != 0 && number == log.interruptAfter) {
        std::snprintf(log.interruptedService, sizeof log.interruptedService, "%s", service);
        raiseInterruptSignal(log.interruptSignal);
    }
    return result;
}

static DosVersion testVersion() { return serviceLog().fakeVersion ? serviceLog().version : sys().getVersion(); }
// The mode is noted before the call is served, so it is there even for an open made to fail.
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
// The count is cleared first, so a read failed before its work reports no bytes; one failed after
// its work leaves the real count beside the error code.
static DosError testRead(DosHandle h, void* b, uint16_t n, uint16_t* got) {
    ++serviceLog().readCount;
    *got = 0;
    return serve("readFile", [&] { return sys().readFile(h, b, n, got); }, serviceLog().failCode);
}
static DosError testWrite(DosHandle h, const void* b, uint16_t n, uint16_t* written) {
    ServiceLog& log = serviceLog();
    // The size asked for is kept, not the size written, and only for the first 256 writes;
    // writeCount goes on past that.
    if (log.writeCount < 256) log.writeSizes[log.writeCount] = n;
    ++log.writeCount;
    *written = 0;
    // A short write returns success with nothing written: asked for 512 bytes, it gives code 0 and
    // a written count of 0, so the caller can notice only by comparing counts.
    return serve("writeFile", [&] { return sys().writeFile(h, b, n, written); },
                 log.failAsShortWrite ? DosError{0} : log.failCode);
}
// Shares writeCount and writeSizes with testWrite, so the sizes of both kinds of write stand in
// one list, in call order.
static DosError testAppendToFile(DosHandle h, const void* b, uint16_t n, uint16_t* written) {
    ServiceLog& log = serviceLog();
    if (log.writeCount < 256) log.writeSizes[log.writeCount] = n;
    ++log.writeCount;
    *written = 0;
    return serve("appendToFile", [&] { return sys().appendToFile(h, b, n, written); },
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
static DosError testDelete(const char* name) {
    return serve("deleteFile", [&] { return sys().deleteFile(name); }, serviceLog().failCode);
}
static DosError testLinkFile(const char* from, const char* to) {
    return serve("linkFile", [&] { return sys().linkFile(from, to); }, serviceLog().failCode);
}
static DosError testFileInfo(const char* name, DosFileInfo* info) {
    return serve("fileInfo", [&] { return sys().fileInfo(name, info); }, serviceLog().failCode);
}
static DosError testHandleInfo(DosHandle h, DosFileInfo* info) {
    return serve("handleInfo", [&] { return sys().handleInfo(h, info); }, serviceLog().failCode);
}
static DosError testLinkTarget(const char* name, char* target, int capacity) {
    return serve("linkTarget", [&] { return sys().linkTarget(name, target, capacity); }, serviceLog().failCode);
}
static DosError testHoldWriters(DosHandle h) {
    // A refused hold is still a counted call that can be failed or interrupted, but it returns
    // before holdsRefused is touched or a late writer started.
    if (serviceLog().refuseHolds) return serve("holdWriters", [] { return errInvalidFunction; }, serviceLog().failCode);
    DosError result = serve("holdWriters", [&] { return sys().holdWriters(h); }, serviceLog().failCode);
    // Counts the result the caller sees, so an injected failCode of errAccessDenied counts too.
    if (result == errAccessDenied) ++serviceLog().holdsRefused;
    // The late writer starts only after a hold is reported as granted, and not when
    // lateWriterStarted is already set.
    if (result == 0 && serviceLog().lateWriter && !serviceLog().lateWriterStarted) startLateWriter();
    return result;
}

static DosError testReleaseWriters(DosHandle h) {
    return serve("releaseWriters", [&] { return sys().releaseWriters(h); }, serviceLog().failCode);
}
static DosError testHoldWaitedOn(DosHandle h, bool* waited) {
    *waited = false;
    return serve("holdWaitedOn", [&] { return sys().holdWaitedOn(h, waited); }, serviceLog().failCode);
}
static DosError testRename(const char* from, const char* to) {
    return serve("renameFile", [&] { return sys().renameFile(from, to); }, serviceLog().failCode);
}
static DosError testReplace(const char* from, const char* to) {
    return serve("replaceFile", [&] { return sys().replaceFile(from, to); }, serviceLog().failCode);
}

// Has a name of its own for failService, which is compared exactly, so a test can fail this
// replacement without touching replaceFile.
static DosError testReplaceUncommitted(const char* from, const char* to) {
    return serve("replaceFileUncommitted", [&] { return sys().replaceFileUncommitted(from, to); },
                 serviceLog().failCode);
}
static DosError testLockDirectory(const char* name, bool wait, DosHandle* h) {
    return serve("lockDirectory", [&] { return sys().lockDirectory(name, wait, h); }, serviceLog().failCode);
}
static DosError testChangeDirectory(const char* name) {
    return serve("changeDirectory", [&] { return sys().changeDirectory(name); }, serviceLog().failCode);
}
static DosError testCommitDirectory(const char* name) {
    return serve("commitDirectory", [&] { return sys().commitDirectory(name); }, serviceLog().failCode);
}
static DosDate testDate() { return serviceLog().fakeDate ? serviceLog().date : sys().getDate(); }
// These forward uncounted: they return no error code to inject, and counting them would shift the
// call numbers that failAt and interruptAfter refer to.
static std::string_view testTail() { return sys().commandTail(); }
static void testConsole(char c) { sys().consoleOut(c); }
static void testInstall(void (*a)(uint8_t), void (*b)()) { sys().installHandlers(a, b); }
static void testRestore() { sys().restoreHandlers(); }
static void testExit(uint8_t code) { sys().exitProcess(code); }
// With skipPauses set, a wait returns at once, so code that polls between pauses runs through its
// rounds without delay.
static void testPause(uint16_t milliseconds) {
    if (!serviceLog().skipPauses) sys().pause(milliseconds);
}

static void testDescribeName(const char* name, char* text, uint16_t capacity) {
    sys().describeName(name, text, capacity);
}
static void testDescribeDirectoryRefusal(const char* name, char* text, uint16_t capacity) {
    sys().describeDirectoryRefusal(name, text, capacity);
}
static void testErrorOut(const char* text) { sys().errorOut(text); }

// The entries must keep the order in which DosServices declares its members, as designated
// initializers require. A new service needs a wrapper and an entry here, or calls to it will not
// reach the log.
static const DosServices testTable = {
    .getVersion = testVersion,
    .openFile = testOpen,
    .createFile = testCreate,
    .createTemp = testCreateTemp,
    .createNew = testCreateNew,
    .readFile = testRead,
    .writeFile = testWrite,
    .appendToFile = testAppendToFile,
    .commitFile = testCommit,
    .closeFile = testClose,
    .movePointer = testMove,
    .deviceInfo = testDeviceInfo,
    .deleteFile = testDelete,
    .linkFile = testLinkFile,
    .fileInfo = testFileInfo,
    .handleInfo = testHandleInfo,
    .linkTarget = testLinkTarget,
    .renameFile = testRename,
    .replaceFile = testReplace,
    .replaceFileUncommitted = testReplaceUncommitted,
    .lockDirectory = testLockDirectory,
    .changeDirectory = testChangeDirectory,
    .commitDirectory = testCommitDirectory,
    .holdWriters = testHoldWriters,
    .releaseWriters = testReleaseWriters,
    .holdWaitedOn = testHoldWaitedOn,
    .getDate = testDate,
    .commandTail = testTail,
    .consoleOut = testConsole,
    .installHandlers = testInstall,
    .restoreHandlers = testRestore,
    .exitProcess = testExit,
    .pause = testPause,
    .describeName = testDescribeName,
    .describeDirectoryRefusal = testDescribeDirectoryRefusal,
    .errorOut = testErrorOut,
    .readAhead = nullptr,  // no read-ahead look: every byte comes through readFile, counted or failed
};

// Only switches the table; the log keeps its settings and counts until resetServiceLog.
void installTestServices() { dos = &testTable; }
void installSystemServices() { dos = &systemServices(); }

// Replaces any earlier content. Binary mode keeps line ends as given, so "\r\n" is not altered on
// any platform.
void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file; use fileExists to
// tell them apart.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted, because directory iteration has no set order and tests compare the whole list. A
// directory that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
#ifdef _WIN32
        // The hidden lock file of a directory lock stays; it is nothing a run leaves.
        if (GetFileAttributesA(entry.path().string().c_str()) & FILE_ATTRIBUTE_HIDDEN) continue;
#endif
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every line gets its ending, the last one too: {"GAME.ZIP", "10"} becomes "GAME.ZIP\r\n10\r\n",
// and no lines give an empty string.
std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Looks at the name itself without following a symbolic link, so a link whose target is gone still
// counts as existing.
bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}


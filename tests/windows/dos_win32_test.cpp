// The Win32 service table's own tests, on real temporary directories: share modes
// between two handles, names in any case, read-only files, replace, rename never
// replacing, the directory lock, the console interrupt, the command tail and the
// standard handles, and what a host holding the log open sees of a purge.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "logpurge.h"
#include "dos/win32/win32_errors.h"
#include "dos/win32/win32_interrupt.h"
#include "runtime/runtime.h"
#include "testsupport.h"

namespace {

const DosServices& sys() { return win32Services(); }

// Wine keeps a name's case when a rename changes nothing but the case.
bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class DosWin32 : public ::testing::Test {
public:  // the cases of a table call the helpers too
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override {
        for (DosHandle h : opened) sys().closeFile(h);
        for (const std::string& name : directoryEntries(dir)) SetFileAttributesA(at(name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Names the DOS way: backslashes, from the directory's drive letter on.
    std::string at(const std::string& name) const { return dir + "\\" + name; }

    DosError open(const std::string& name, uint8_t mode, DosHandle* h) {
        DosError e = sys().openFile(name.c_str(), mode, h);
        if (e == 0) opened.push_back(*h);
        return e;
    }
    DosHandle openOk(const std::string& name, uint8_t mode) {
        DosHandle h = noHandle;
        EXPECT_EQ(open(name, mode, &h), 0) << name;
        return h;
    }
    void close(DosHandle h) {
        EXPECT_EQ(sys().closeFile(h), 0);
        std::erase(opened, h);
    }
    std::string readAll(DosHandle h) {
        std::string bytes;
        char chunk[512];
        uint16_t got = 0;
        while (sys().readFile(h, chunk, sizeof chunk, &got) == 0 && got > 0) bytes.append(chunk, got);
        return bytes;
    }
    void makeReadOnly(const std::string& name) { SetFileAttributesA(at(name).c_str(), FILE_ATTRIBUTE_READONLY); }

    std::string dir;
    std::vector<DosHandle> opened;
};

// The access-and-sharing byte: access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t mode(int access, int sharing) { return static_cast<uint8_t>(access | sharing << 4); }
constexpr int readAccess = 0, writeAccess = 1, both = 2;
constexpr int compat = 0, denyAll = 1, denyWrite = 2, denyRead = 3, denyNone = 4;

TEST_F(DosWin32, ShareModesBetweenTwoHandlesAreTheSystemsOwn) {
    struct Case {
        const char* name;
        uint8_t first, second;
        DosError expected;
    };
    const Case cases[] = {
        {"deny none lets a writer in", mode(readAccess, denyNone), mode(writeAccess, denyNone), 0},
        {"deny none beside compatibility", mode(readAccess, denyNone), mode(both, compat), 0},
        {"deny all keeps a reader out", mode(readAccess, denyAll), mode(readAccess, denyNone), errAccessDenied},
        {"deny all is kept out by a reader", mode(readAccess, denyNone), mode(readAccess, denyAll), errAccessDenied},
        {"deny write lets a reader in", mode(readAccess, denyWrite), mode(readAccess, denyNone), 0},
        {"deny write keeps a writer out", mode(readAccess, denyWrite), mode(writeAccess, denyNone), errAccessDenied},
        {"deny write is kept out by a writer", mode(writeAccess, denyNone), mode(readAccess, denyWrite), errAccessDenied},
        {"deny read lets a writer in", mode(readAccess, denyRead), mode(writeAccess, denyNone), 0},
        {"deny read keeps a reader out", mode(writeAccess, denyRead), mode(readAccess, denyNone), errAccessDenied},
        {"two deny-write readers", mode(readAccess, denyWrite), mode(readAccess, denyWrite), 0},
        {"compatibility beside compatibility", mode(both, compat), mode(both, compat), 0},
        {"compatibility writer keeps deny write out", mode(both, compat), mode(readAccess, denyWrite), errAccessDenied},
    };
    writeFileBytes(at("SHARED.TXT"), "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosHandle first = openOk(at("SHARED.TXT"), c.first);
        DosHandle second = noHandle;
        EXPECT_EQ(open(at("SHARED.TXT"), c.second, &second), c.expected);
        if (second != noHandle && c.expected == 0) close(second);
        close(first);
    }
    // A file another handle denies is left whole by a create that cannot have it.
    DosHandle holder = openOk(at("SHARED.TXT"), mode(readAccess, denyAll));
    DosHandle created = noHandle;
    EXPECT_EQ(sys().createFile(at("SHARED.TXT").c_str(), &created), errAccessDenied);
    close(holder);
    EXPECT_EQ(readFileBytes(at("SHARED.TXT")), "data");
}

TEST_F(DosWin32, NamesInAnyCaseAreOneFile) {
    writeFileBytes(at("Mixed.Txt"), "one file");
    for (const char* name : {"Mixed.Txt", "MIXED.TXT", "mixed.txt"}) {
        DosHandle h = openOk(at(name), mode(readAccess, denyNone));
        EXPECT_EQ(readAll(h), "one file") << name;
        close(h);
    }
    // A create in another case empties that file and makes no second one.
    DosHandle h = noHandle;
    ASSERT_EQ(sys().createFile(at("MIXED.TXT").c_str(), &h), 0);
    opened.push_back(h);
    close(h);
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"Mixed.Txt"});
    EXPECT_EQ(readFileBytes(at("Mixed.Txt")), "");
    // Slashes separate directories as well as backslashes.
    CreateDirectoryA(at("Sub").c_str(), nullptr);
    writeFileBytes(at("Sub\\In.txt"), "in");
    DosHandle inSub = openOk(dir + "/SUB/in.TXT", mode(readAccess, denyNone));
    EXPECT_EQ(readAll(inSub), "in");
    close(inSub);
}

TEST_F(DosWin32, MissingNamesGiveFileOrPathNotFound) {
    DosHandle h = noHandle;
    EXPECT_EQ(open(at("MISSING.TXT"), 0, &h), errFileNotFound);
    EXPECT_EQ(open(at("NODIR\\FILE.TXT"), 0, &h), errPathNotFound);
    EXPECT_EQ(sys().createFile(at("NODIR\\FILE.TXT").c_str(), &h), errPathNotFound);
    EXPECT_EQ(sys().deleteFile(at("MISSING.TXT").c_str()), errFileNotFound);
    EXPECT_EQ(sys().renameFile(at("MISSING.TXT").c_str(), at("B.TXT").c_str()), errFileNotFound);
    EXPECT_EQ(open(at("SUBDIR"), 0, &h), errFileNotFound);
    CreateDirectoryA(at("SUBDIR").c_str(), nullptr);
    EXPECT_EQ(open(at("SUBDIR"), 0, &h), errAccessDenied);  // a directory is no file
    EXPECT_EQ(open(at("X.TXT"), 0x03, &h), errInvalidAccessCode);
    // A backslash after a file's name is a path not found; a root is a directory.
    writeFileBytes(at("FILE.ZIP"), "z");
    EXPECT_EQ(open(at("FILE.ZIP\\"), 0, &h), errPathNotFound);
    EXPECT_EQ(open(dir.substr(0, 3), 0, &h), errAccessDenied);
}

// openNoLink, for a program's own files: only a regular file that is the entry
// itself opens, and for writing only one with no other name.
TEST_F(DosWin32, TheNoLinkOpenTakesOnlyAFileWithOneName) {
    writeFileBytes(at("ONE.TXT"), "one");
    writeFileBytes(at("TWO.TXT"), "two");
    ASSERT_TRUE(CreateHardLinkA(at("TWO.LNK").c_str(), at("TWO.TXT").c_str(), nullptr));
    CreateDirectoryA(at("DIR").c_str(), nullptr);
    struct Case {
        const char* name;
        const char* file;
        uint8_t access;
        DosError expected;
    };
    const Case cases[] = {
        {"a file of one name, for writing", "ONE.TXT", writeAccess, 0},
        {"a file of one name, for reading", "ONE.TXT", readAccess, 0},
        {"a file of two names, for reading", "TWO.TXT", readAccess, 0},
        {"a file of two names, for writing", "TWO.TXT", writeAccess, errAccessDenied},
        {"a file of two names, by its other name", "TWO.LNK", both, errAccessDenied},
        {"a directory", "DIR", readAccess, errAccessDenied},
        {"a device", "NUL", writeAccess, errAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosHandle h = noHandle;
        std::string name = std::string_view(c.file) == "NUL" ? c.file : at(c.file);
        EXPECT_EQ(open(name, static_cast<uint8_t>(mode(c.access, denyNone) | openNoLink), &h), c.expected);
        if (h != noHandle && c.expected == 0) close(h);
    }
}

TEST_F(DosWin32, ReadOnlyFilesRefuseChangeWith5ButMayBeReadAndRenamed) {
    struct Case {
        const char* name;
        std::function<DosError(DosWin32&, DosHandle*)> act;
        DosError expected;
        const char* keptAs;  // the read-only file's name afterwards, with its bytes intact
    };
    const Case cases[] = {
        {"open for writing", [](DosWin32& t, DosHandle* h) { return t.open(t.at("LOCKED.TXT"), mode(writeAccess, denyNone), h); },
         errAccessDenied, "LOCKED.TXT"},
        {"open for reading and writing", [](DosWin32& t, DosHandle* h) { return t.open(t.at("LOCKED.TXT"), mode(both, compat), h); },
         errAccessDenied, "LOCKED.TXT"},
        {"create over it in another case", [](DosWin32& t, DosHandle* h) { return sys().createFile(t.at("locked.txt").c_str(), h); },
         errAccessDenied, "LOCKED.TXT"},
        {"delete", [](DosWin32& t, DosHandle*) { return sys().deleteFile(t.at("LOCKED.TXT").c_str()); }, errAccessDenied,
         "LOCKED.TXT"},
        {"replace it", [](DosWin32& t, DosHandle*) { return sys().replaceFile(t.at("NEW.TXT").c_str(), t.at("LOCKED.TXT").c_str()); },
         errAccessDenied, "LOCKED.TXT"},
        {"open for reading", [](DosWin32& t, DosHandle* h) { return t.open(t.at("LOCKED.TXT"), mode(readAccess, compat), h); }, 0,
         "LOCKED.TXT"},
        {"rename it", [](DosWin32& t, DosHandle*) { return sys().renameFile(t.at("LOCKED.TXT").c_str(), t.at("MOVED.TXT").c_str()); },
         0, "MOVED.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : directoryEntries(dir)) {
            SetFileAttributesA(at(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(at(name).c_str());
        }
        writeFileBytes(at("LOCKED.TXT"), "kept");
        writeFileBytes(at("NEW.TXT"), "new");
        makeReadOnly("LOCKED.TXT");
        DosHandle h = noHandle;
        EXPECT_EQ(c.act(*this, &h), c.expected);
        if (h != noHandle && c.expected == 0) close(h);
        EXPECT_EQ(readFileBytes(at(c.keptAs)), "kept");
        EXPECT_EQ(readFileBytes(at("NEW.TXT")), "new");
    }
}

TEST_F(DosWin32, RenameNeverReplaces) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        DosError expected;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"an existing target", "A.TXT", "B.TXT", errAccessDenied, {"A.TXT", "B.TXT"}},
        {"an existing target in another case", "A.TXT", "b.txt", errAccessDenied, {"A.TXT", "B.TXT"}},
        {"a new name", "A.TXT", "C.TXT", 0, {"B.TXT", "C.TXT"}},
        {"only the case changes", "A.TXT", "a.txt", 0, {"B.TXT", "a.txt"}},
        {"a directory that does not exist", "A.TXT", "NODIR\\A.TXT", errPathNotFound, {"A.TXT", "B.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string here = makeTempDir();
        writeFileBytes(here + "\\A.TXT", "a");
        writeFileBytes(here + "\\B.TXT", "b");
        EXPECT_EQ(sys().renameFile((here + "\\" + c.from).c_str(), (here + "\\" + c.to).c_str()), c.expected);
        bool caseOnly = std::string_view(c.from) != c.to && _stricmp(c.from, c.to) == 0;
        if (caseOnly && runningUnderWine()) {
            EXPECT_EQ(directoryEntries(here).size(), 2u);
        } else {
            EXPECT_EQ(directoryEntries(here), c.after);
        }
        if (c.expected != 0) {
            EXPECT_EQ(readFileBytes(here + "\\B.TXT"), "b");
        }
    }
}

TEST_F(DosWin32, ReplacePutsTheFileInPlaceAlsoWhileTheOldOneIsOpenHere) {
    struct Case {
        const char* name;
        uint8_t heldOpen;  // 0xFF: the old file is not open; a handle of this layer's own gives way
        DosError expected;
    };
    const Case cases[] = {
        {"no handle on the old file", 0xFF, 0},
        {"the old file open for reading here", mode(readAccess, compat), 0},
        {"the old file open deny none here", mode(readAccess, denyNone), 0},
        {"the old file held deny all here, which shares not even deletion", mode(readAccess, denyAll), errAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(at("LOG.TXT"), "old");
        writeFileBytes(at("LOG.NEW"), "new");
        DosHandle old = c.heldOpen == 0xFF ? noHandle : openOk(at("LOG.TXT"), c.heldOpen);
        EXPECT_EQ(sys().replaceFile(at("LOG.NEW").c_str(), at("log.txt").c_str()), c.expected);
        // What was open on the old file still reads the old file, which goes with
        // the last handle on it.
        if (old != noHandle) {
            EXPECT_EQ(readAll(old), "old");
            close(old);
        }
        EXPECT_EQ(readFileBytes(at("LOG.TXT")), c.expected == 0 ? "new" : "old");
        DeleteFileA(at("LOG.NEW").c_str());
        EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"LOG.TXT"});  // no second name is left
    }
    writeFileBytes(at("LOG.NEW"), "new");
    CreateDirectoryA(at("ADIR").c_str(), nullptr);
    EXPECT_EQ(sys().replaceFile(at("LOG.NEW").c_str(), at("ADIR").c_str()), errAccessDenied);
    EXPECT_EQ(sys().replaceFile(at("NONE.NEW").c_str(), at("LOG.TXT").c_str()), errFileNotFound);
    EXPECT_EQ(sys().replaceFile(at("LOG.NEW").c_str(), at("FRESH.TXT").c_str()), 0);
    EXPECT_EQ(readFileBytes(at("FRESH.TXT")), "new");
}

// The read-ahead look: what it takes is read, what it gives back is read again, a
// move out of the block moves nothing, and a file open for writing shows nothing.
TEST_F(DosWin32, TheReadAheadLookMovesOnlyWithinTheBlock) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>('a' + i % 26);
    writeFileBytes(at("LOG.TXT"), bytes);
    DosHandle h = openOk(at("LOG.TXT"), mode(readAccess, denyNone));
    char first[10];
    uint16_t got = 0;
    ASSERT_EQ(sys().readFile(h, first, sizeof first, &got), 0);
    struct Case {
        const char* name;
        int32_t advance;
        uint32_t shown;       // bytes shown after the move
        std::size_t nextAt;   // the file offset the next read serves
    };
    const Case cases[] = {
        {"a look", 0, 290, 10},
        {"taking five", 5, 285, 15},
        {"giving three back", -3, 288, 12},
        {"out before the block", -100, 0, 12},
        {"out past its end", 1000, 0, 12},
        {"taking the rest", 288, 0, 300},
    };
    std::size_t place = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosReadAhead view{};
        ASSERT_EQ(sys().readAhead(h, c.advance, &view), 0);
        EXPECT_EQ(view.length, c.shown);
        if (view.length > 0) {
            place = c.nextAt;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes), view.length), bytes.substr(place));
        }
    }
    char next[4];
    ASSERT_EQ(sys().readFile(h, next, sizeof next, &got), 0);
    EXPECT_EQ(got, 0);  // all 300 were taken
    close(h);
    DosHandle writer = openOk(at("LOG.TXT"), mode(writeAccess, denyNone));
    DosReadAhead view{};
    EXPECT_EQ(sys().readAhead(writer, 0, &view), 0);
    EXPECT_EQ(view.length, 0u);
    EXPECT_EQ(sys().readAhead(77, 0, &view), errInvalidHandle);
    close(writer);
}

TEST_F(DosWin32, DirectoryLockWithAndWithoutWait) {
    DosHandle first = noHandle, second = noHandle;
    ASSERT_EQ(sys().lockDirectory(at("DOWNLOAD.TXT").c_str(), false, &first), 0);
    EXPECT_EQ(sys().lockDirectory(at("download.txt").c_str(), false, &second), errAccessDenied);
    // Another directory has a lock of its own.
    std::string other = makeTempDir();
    DosHandle elsewhere = noHandle;
    EXPECT_EQ(sys().lockDirectory((other + "\\DOWNLOAD.TXT").c_str(), false, &elsewhere), 0);
    sys().closeFile(elsewhere);
    // A waiting lock is had as soon as the holder lets go.
    std::atomic<bool> had{false};
    std::thread waiter([&] {
        DosHandle waited = noHandle;
        if (sys().lockDirectory(at("DOWNLOAD.TXT").c_str(), true, &waited) == 0) had = true;
        sys().closeFile(waited);
    });
    Sleep(200);
    EXPECT_FALSE(had);
    sys().closeFile(first);
    waiter.join();
    EXPECT_TRUE(had);
    EXPECT_EQ(sys().lockDirectory(at("NODIR\\DOWNLOAD.TXT").c_str(), false, &second), errPathNotFound);
}

// A run that waits (in a pause, or for the directory lock another run holds) and
// gets a console event: it stops with 255, writes nothing and leaves no temporary
// file; the event's handler returns once the run has taken it.
TEST_F(DosWin32, ConsoleEventsStopTheRunWith255) {
    struct Case {
        const char* name;
        unsigned long event;
        bool waitsForLock;
    };
    const Case cases[] = {
        {"Ctrl-C during a pause", CTRL_C_EVENT, false},
        {"Ctrl-Break during a pause", CTRL_BREAK_EVENT, false},
        {"Ctrl-C during the wait for the directory lock", CTRL_C_EVENT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string temp = at("unfinished.tmp");
        writeFileBytes(temp, "t");
        DosHandle held = noHandle;
        if (c.waitsForLock) {
            ASSERT_EQ(sys().lockDirectory(at("DOWNLOAD.TXT").c_str(), false, &held), 0);
        }
        std::atomic<int> handled{-1};
        std::atomic<bool> waiting{false};
        // The event comes once the run has begun to wait (a moment later it may be in
        // the wait or just before it: either way the wait ends at once, or never
        // begins).
        std::thread console([&] {
            while (!waiting) Sleep(10);
            Sleep(100);
            handled = consoleEventArrived(c.event);
        });
        ChildResult r = runInChild([&] {
            static char arg0[] = "prog";
            static char* argv[] = {arg0, nullptr};
            startProgram(ProgramInfo{"prog", ""}, 1, argv);
            discardOnStop(temp.c_str());
            waiting = true;
            if (c.waitsForLock) {
                DosHandle lock = noHandle;
                dos->lockDirectory(at("DOWNLOAD.TXT").c_str(), true, &lock);
            } else {
                for (int i = 0; i < 100; ++i) dos->pause(100);
            }
            runTimeStop(1, StopLocation{1, 1});  // not reached
        });
        console.join();
        if (held != noHandle) sys().closeFile(held);
        // 255, not 1: the wait was cut short (ten seconds of pauses, or the lock held
        // for the whole bound, would end the run with 1).
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.output, "");
        EXPECT_FALSE(fileExists(temp));
        EXPECT_EQ(handled, 1);
    }
    // Without the program's handling installed, the event is left to the system.
    EXPECT_EQ(consoleEventArrived(CTRL_C_EVENT), 0);
}

// The tail is the command line after the program's name, exactly as given: ulcheck
// names its first argument in its answer.
TEST_F(DosWin32, TheCommandTailIsTheCommandLineAfterTheName) {
    struct Case {
        const char* name;
        std::string tail;
        std::string answer;  // PCBPASS.TXT's line, without its size
    };
    writeFileBytes(at("UP.ZIP"), "12345");
    const Case cases[] = {
        {"blanks and tabs in runs", "   C:\\ADDON \t\t  UP.ZIP   ", "!C:\\ADDON\\uploads.ppe"},
        {"quotes are no quoting", " \"C:\\AD DON\" UP.ZIP", ""},
        {"quotes stay in the argument", " \"C:\\ADDON\" UP.ZIP", "!\"C:\\ADDON\"\\uploads.ppe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(at("PCBPASS.TXT").c_str());
        ChildResult r = runProgramWithTail(ULCHECK_BIN, c.tail, dir);
        if (c.answer.empty()) {
            EXPECT_NE(r.exitCode, 0);  // "C:\AD" and "DON\"" are the arguments: no such upload
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(readFileBytes(at("PCBPASS.TXT")), c.answer + " 5\r\n");
        }
    }
}

// The standard handles: a pipe on the standard input is a character device that
// cannot be positioned (156), a missing one is an invalid handle (6).
TEST_F(DosWin32, StandardInputAsAPipeOrMissing) {
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, reader);
    uint16_t info = 0;
    int64_t position = 0;
    EXPECT_EQ(sys().deviceInfo(0, &info), 0);
    EXPECT_EQ(info & deviceIsCharacter, deviceIsCharacter);
    EXPECT_EQ(sys().movePointer(0, 0, seekFromEnd, &position), errSeek);
    DWORD written = 0;
    WriteFile(writer, "ab", 2, &written, nullptr);
    CloseHandle(writer);
    char buffer[8];
    uint16_t got = 0;
    EXPECT_EQ(sys().readFile(0, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(sys().readFile(0, buffer, sizeof buffer, &got), 0);  // the writer has gone: the end
    EXPECT_EQ(got, 0);
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    EXPECT_EQ(sys().movePointer(0, 0, seekFromEnd, &position), errInvalidHandle);
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(reader);
    // A disk file is no device and is positioned.
    writeFileBytes(at("F.TXT"), "12345");
    DosHandle f = openOk(at("F.TXT"), 0);
    EXPECT_EQ(sys().deviceInfo(f, &info), 0);
    EXPECT_EQ(info & deviceIsCharacter, 0);
    EXPECT_EQ(sys().movePointer(f, -2, seekFromEnd, &position), 0);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(sys().movePointer(f, -9, seekFromCurrent, &position), errSeek);
    close(f);
}

TEST(DosWin32Errors, SystemCodesMapToDosCodes) {
    struct Case {
        DWORD code;
        Win32Site site;
        DosError expected;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, Win32Site::general, 2},   {ERROR_PATH_NOT_FOUND, Win32Site::general, 3},
        {ERROR_INVALID_NAME, Win32Site::general, 3},     {ERROR_TOO_MANY_OPEN_FILES, Win32Site::general, 4},
        {ERROR_SHARING_VIOLATION, Win32Site::general, 5}, {ERROR_ALREADY_EXISTS, Win32Site::general, 5},
        {ERROR_LOCK_VIOLATION, Win32Site::general, 5},
        {ERROR_INVALID_HANDLE, Win32Site::general, 6},   {ERROR_DISK_FULL, Win32Site::general, 101},
        {ERROR_WRITE_PROTECT, Win32Site::general, 150},  {ERROR_NEGATIVE_SEEK, Win32Site::pointerMove, 156},
        {ERROR_INVALID_PARAMETER, Win32Site::pointerMove, 156}, {ERROR_INVALID_PARAMETER, Win32Site::general, 162},
        {ERROR_NOT_READY, Win32Site::general, 162},
    };
    for (const Case& c : cases) EXPECT_EQ(dosErrorFromWin32(c.code, c.site), c.expected) << c.code;
}

// The processor's division fault ends a program as the stop 200 at 0000:0000.
TEST(DosWin32Stops, ADivisionFaultStopsWith200) {
    ChildResult r = runProgram("division_fault_probe.exe", {}, makeTempDir());
    EXPECT_EQ(r.exitCode, 200);
    EXPECT_EQ(r.output, "Runtime error 200 at 0000:0000.\r\n");
}

// The sysop's line of a stop names where a name leads here: the file's full path,
// or the first part of the path that is missing; it ends in CR LF.
TEST(DosWin32Stops, TheStopsLineNamesTheFullPathOrWhatIsMissing) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        int code;
        std::string where;  // what the parentheses hold; NODE stands for the node directory
    };
    const Case cases[] = {
        {"a missing file", DLCREDIT_BIN, {"cfg"}, 2, "NODE\\dlinfo.tvk"},
        {"a missing directory", ULCHECK_BIN, {"C:\\ADDON", "nodir\\deeper\\UP.ZIP"}, 3, "NODE\\nodir does not exist"},
        {"a file in the place of a directory", ULCHECK_BIN, {"C:\\ADDON", "plain.txt\\UP.ZIP"}, 3,
         "NODE\\plain.txt is not a directory"},
        {"a drive the system does not have", ULCHECK_BIN, {"C:\\ADDON", "Q:\\IN\\UP.ZIP"}, 3, "drive Q: does not exist"},
        {"a directory as the upload", ULCHECK_BIN, {"C:\\ADDON", "sub"}, 5, "NODE\\sub is a directory, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node = makeTempDir();
        writeFileBytes(node + "\\plain.txt", "text");
        mkdir((node + "\\sub").c_str(), 0755);
        ChildResult r = runProgram(c.binary, c.args, node);
        EXPECT_EQ(r.exitCode, c.code);
        std::string where = c.where;
        if (where.starts_with("NODE")) where = node + where.substr(4);
        EXPECT_NE(r.errors.find("(" + where + ")"), std::string::npos) << r.errors;
        EXPECT_TRUE(r.errors.ends_with(")\r\n")) << r.errors;
    }
}

// What a host sees of a purge on Windows. A host that keeps the log open for
// writing across the purge (without sharing its deletion, as most Windows programs
// open files) keeps the purge from holding its writers off: the purge waits its
// bound of 30 s, stops with 5 and leaves the log whole, and the host's writes all
// succeed meanwhile.
TEST(DosWin32Host, AHostHoldingTheLogOpenKeepsItWholeAndGoesOnWriting) {
    std::string dir = makeTempDir();
    std::string log = dir + "\\DOWNLOAD.TXT";
    writeFileBytes(log, "xUa,1\r\nxDb,2\r\n");
    HANDLE host = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(host, "xUc,3\r\n", 7, &written, nullptr));
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_TRUE(WriteFile(host, "xUd,4\r\n", 7, &written, nullptr));
    CloseHandle(host);
    EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
    // The purge's second name of the log is left while the host holds it; the next
    // purge takes it back.
    std::vector<std::string> left = directoryEntries(dir);
    std::erase(left, std::string("DOWNLOAD.TVO"));
    EXPECT_EQ(left, std::vector<std::string>{"DOWNLOAD.TXT"});  // no work file, no other name
    EXPECT_EQ(readFileBytes(log), "xUa,1\r\nxDb,2\r\nxUc,3\r\nxUd,4\r\n");
    EXPECT_FALSE(fileExists(dir + "\\DOWNLOAD.TVK"));
    // Once the host has let go, the purge goes through.
    r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(readFileBytes(log), "xUa,1\r\nxUc,3\r\nxUd,4\r\n");
}

// A program that reads the log and keeps it open across the purge's replacement,
// sharing everything as dlcredit does: the replacement is refused for the half
// second it is tried, the purge stops with 5 and leaves the log whole, and no
// retry leaves a name of the log behind. Before, each of the 50 tries made a
// further second name (DOWNLOAD.TXT.PID-N.old), which the reader's handle kept.
TEST(DosWin32Host, AReaderHoldingTheLogAtTheReplacementLeavesNoFurtherNames) {
    std::string dir = makeTempDir();
    std::string log = dir + "\\DOWNLOAD.TXT";
    writeFileBytes(log, "xUa,1\r\nxDb,2\r\n");
    HANDLE reader = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
    // While the reader holds it, the log has at most its own name and DOWNLOAD.TVO,
    // which the stop has erased and which goes when the reader lets go.
    BY_HANDLE_FILE_INFORMATION about{};
    ASSERT_TRUE(GetFileInformationByHandle(reader, &about));
    EXPECT_LE(about.nNumberOfLinks, 2u);
    for (const std::string& name : directoryEntries(dir)) {
        EXPECT_TRUE(name == "DOWNLOAD.TXT" || name == "DOWNLOAD.TVO" || name == "DIRLOCK.LCK") << name;
    }
    CloseHandle(reader);
    std::vector<std::string> left = directoryEntries(dir);
    std::erase(left, std::string("DIRLOCK.LCK"));
    EXPECT_EQ(left, std::vector<std::string>{"DOWNLOAD.TXT"});
    EXPECT_EQ(readFileBytes(log), "xUa,1\r\nxDb,2\r\n");
    r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(readFileBytes(log), "xUa,1\r\n");
}

}  // namespace

namespace {

// The schedule that lost and reordered records: a host appends a record (in two
// writes) just before the purge puts its copy in place, and its next record just
// after. The host opens the log by name for each, and tries a refused open again
// once the purge lets go, as a DOS host retries a sharing conflict. Whatever the
// purge holds off, both records end up in the purged log once, in the order the
// host wrote them. Before, the first landed in the old log and was appended to
// the new one after the second.
struct RecordingHost {
    std::string log;
    std::vector<std::string> waiting;  // records not yet written, in order
    int refused = 0;

    // Writes the waiting records in order, each in two writes, until an open is
    // refused because another program holds the writers off.
    void writeWhatItCan() {
        while (!waiting.empty()) {
            HANDLE h = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                ++refused;
                return;
            }
            const std::string& record = waiting.front();
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(h, record.data(), 6, &written, nullptr));
            EXPECT_TRUE(WriteFile(h, record.data() + 6, static_cast<DWORD>(record.size() - 6), &written, nullptr));
            CloseHandle(h);
            waiting.erase(waiting.begin());
        }
    }
};
RecordingHost* recordingHost = nullptr;

DosError replaceBetweenTwoRecords(const char* from, const char* to) {
    if (recordingHost == nullptr || std::strstr(to, "DOWNLOAD.TXT") == nullptr) return systemServices().replaceFile(from, to);
    RecordingHost& host = *recordingHost;
    recordingHost = nullptr;
    host.waiting = {"xUhost,BEFORE\r\n"};
    host.writeWhatItCan();
    DosError result = systemServices().replaceFile(from, to);
    host.waiting.push_back("xUhost,AFTER\r\n");
    host.writeWhatItCan();
    return result;
}

TEST(DosWin32Host, RecordsWrittenAroundTheReplacementKeepTheirOrder) {
    std::string dir = makeTempDir();
    RecordingHost host;
    host.log = dir + "\\DOWNLOAD.TXT";
    writeFileBytes(host.log, "xUa,1\r\nxDb,2\r\n");
    ChildResult r = runInChild(
        [&] {
            static DosServices table = systemServices();
            // The purge's replacement, committed at once or later (the same here).
            table.replaceFile = replaceBetweenTwoRecords;
            table.replaceFileUncommitted = replaceBetweenTwoRecords;
            dos = &table;
            recordingHost = &host;
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            setChildArguments(1, argv);
            runLogpurge(1, argv);
        },
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    host.writeWhatItCan();  // what was held off is written now that the purge has ended
    EXPECT_TRUE(host.waiting.empty());
    EXPECT_EQ(readFileBytes(host.log), "xUa,1\r\nxUhost,BEFORE\r\nxUhost,AFTER\r\n");
    // Here the purge held the writers off: the host met refused opens.
    EXPECT_GT(host.refused, 0);
}

// A host in another thread appends records, opening the log for each and closing
// it again, while a purge runs: every write of the host succeeds (an open that
// falls on the instant of the replacement succeeds when made again), and every
// record ends up in the log exactly once, in order. A purge that met the host's
// handle at the replacement stops with 5 and leaves the log whole; the next one
// finishes the job.
TEST(DosWin32Host, AHostAppendingWhileAPurgeRunsLosesNothingAndNeverFails) {
    std::string dir = makeTempDir();
    std::string log = dir + "\\DOWNLOAD.TXT";
    std::string original, kept;
    for (int i = 0; i < 40000; ++i) {
        std::string line = std::string("x") + (i % 3 == 0 ? "D" : "U") + "x," + std::to_string(i) + "\r\n";
        original += line;
        if (i % 3 != 0) kept += line;
    }
    writeFileBytes(log, original);
    constexpr int appendedCount = 200;
    std::string appended, appendedKept;
    for (int i = 0; i < appendedCount; ++i) {
        std::string line = (i % 2 == 0 ? "xUhost," : "xDhost,") + std::to_string(i) + "\r\n";
        appended += line;
        if (i % 2 == 0) appendedKept += line;
    }
    std::atomic<int> hostFailures{0}, refusedOpens{0};
    std::thread host([&] {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fileExists(dir + "\\DOWNLOAD.TVK") && std::chrono::steady_clock::now() < giveUp) Sleep(0);
        for (int i = 0; i < appendedCount; ++i) {
            std::string head = i % 2 == 0 ? "xUhost," : "xDhost,";
            std::string tail = std::to_string(i) + "\r\n";
            // At the instant of the replacement itself Windows holds the old log for
            // its deletion, and an open then meets a sharing violation: the host opens
            // again a moment later, as DOS retries a sharing conflict.
            // While the purge holds the writers off, opens for writing are refused the
            // same way. The host tries again for as long as the purge's own bound, so a
            // loaded machine only makes it wait longer.
            HANDLE h = INVALID_HANDLE_VALUE;
            auto retryUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitBound);
            while (h == INVALID_HANDLE_VALUE) {
                h = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) break;
                if (GetLastError() != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() > retryUntil) break;
                ++refusedOpens;
                Sleep(1);
            }
            DWORD written = 0;
            if (h == INVALID_HANDLE_VALUE || !WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) ||
                !WriteFile(h, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr)) {
                ++hostFailures;
            }
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    });
    ChildResult first = runProgram(LOGPURGE_BIN, {}, dir);
    host.join();
    EXPECT_EQ(hostFailures, 0);
    std::printf("[ host     ] %d records appended during the purge, %d opens refused and tried again\n", appendedCount,
                refusedOpens.load());
    // Compared as wholes: a line-by-line difference of logs this long takes more
    // memory than a 32-bit process has.
    auto sameBytes = [](const std::string& got, const std::string& expected) {
        std::size_t at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
        return testing::AssertionResult(got == expected)
               << got.size() << " bytes where " << expected.size() << " were expected, first apart at " << at << ": "
               << got.substr(at > 40 ? at - 40 : 0, 80);
    };
    if (first.exitCode == 5) {
        // Met the host's handle: the log is whole, with everything the host wrote.
        EXPECT_TRUE(sameBytes(readFileBytes(log), original + appended)) << first.errors;
    } else {
        EXPECT_EQ(first.exitCode, 0) << first.output << first.errors;
    }
    ChildResult again = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
    EXPECT_TRUE(sameBytes(readFileBytes(log), kept + appendedKept)) << "first purge " << first.exitCode << ": " << first.errors;
    EXPECT_FALSE(fileExists(dir + "\\DOWNLOAD.TVK"));
}

}  // namespace

// The transfer log purge: whole runs on temporary directories, and the promises
// that hold under faults, leftovers, a host that appends while the purge runs and a
// second purge started at the same time: the log is always either whole or
// exactly purged, and no appended upload record is lost or doubled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logpurge.h"
#include "testsupport.h"

namespace {

struct PurgeDir {
    PurgeDir() : dir(makeTempDir()) {}
    std::string log() const { return dir + "/DOWNLOAD.TXT"; }
    std::string work() const { return dir + "/DOWNLOAD.TVK"; }
    ChildResult purge() const { return runProgram(LOGPURGE_BIN, {}, dir); }
    std::string dir;
};

// The purge in this process's child, with the service table that test has put in place.
ChildResult purgeInChild(const std::string& dir, void (*installServices)()) {
    return runInChild(
        [&] {
            installServices();
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            setChildArguments(1, argv);
            runLogpurge(1, argv);
        },
        dir);
}

// A log of many records of varying length, so that line ends fall on every place of
// the 128-byte buffers; kept receives the lines the purge must keep.
// Lines of every length up to 70 and more, so their ends fall at every place of the
// 128-byte buffer, each ended by lineEnd.
std::string generatedLog(int lines, std::string& kept, const std::string& lineEnd = "\r\n") {
    std::string log;
    for (int i = 0; i < lines; ++i) {
        std::string line = std::string("x") + (i % 3 == 0 ? "D" : "U") + "x," + std::string(static_cast<size_t>(i % 71), 'n') +
                           "," + std::to_string(i);
        log += line + lineEnd;
        if (i % 3 != 0) kept += line + "\r\n";
    }
    return log;
}

TEST(LogpurgeRun, KeepsExactlyTheUploadRecords) {
    const std::string longTail(300, 'a');
    struct Case {
        const char* name;
        std::string log, expected;
    };
    const Case cases[] = {
        {"mixed records keep their order", "xUa,MARY\r\nxDb,JOHN\r\nxUc,ANN\r\nxDd\r\n", "xUa,MARY\r\nxUc,ANN\r\n"},
        {"UU, lower-case u and D before U", "UUa\r\nxua\r\nDUa\r\n", "DUa\r\n"},
        {"empty and one-character lines", "\r\nU\r\nx\r\n\r\nxU\r\n", "xU\r\n"},
        {"a kept line is cut to 255 characters", "xU" + longTail + "\r\nxUb\r\n", "xU" + longTail.substr(0, 253) + "\r\nxUb\r\n"},
        {"a last line without a line end", "xDa\r\nxUb", "xUb\r\n"},
        {"lines ended by CR alone", "xUa\rxDb\rxUc\r", "xUa\r\nxUc\r\n"},
        {"CR CR LF is two line ends", "xUa\r\r\nxUb\r\n", "xUa\r\nxUb\r\n"},
        {"lines ended by LF alone", "xUa\nxDb\nxUc\n", "xUa\r\nxUc\r\n"},
        {"LF CR is two line ends", "xUa\n\rxUb\n\r\n", "xUa\r\nxUb\r\n"},
        {"mixed line ends", "xUa\r\nxUb\nxUc\rxUd", "xUa\r\nxUb\r\nxUc\r\nxUd\r\n"},
        {"a Ctrl-Z ends the data mid-line", "xUa\r\nxUb\x1AxUc\r\nxUd\r\n", "xUa\r\nxUb\r\n"},
        {"a Ctrl-Z right after a line end", "xUa\r\n\x1AxUb\r\n", "xUa\r\n"},
        {"an empty log", "", ""},
        {"a log of a Ctrl-Z only", "\x1A", ""},
        {"a log without upload records", "xDa\r\nxDb\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PurgeDir d;
        writeFileBytes(d.log(), c.log);
        ChildResult r = d.purge();
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(readFileBytes(d.log()), c.expected);
        EXPECT_FALSE(fileExists(d.work()));
    }
}

TEST(LogpurgeRun, LineEndsAcrossBufferBoundaries) {
    // 2,000 lines: past the first 64 KiB of read-ahead too.
    for (const char* lineEnd : {"\r\n", "\n", "\r"}) {
        PurgeDir d;
        std::string kept;
        writeFileBytes(d.log(), generatedLog(2000, kept, lineEnd));
        ASSERT_EQ(d.purge().exitCode, 0);
        EXPECT_EQ(readFileBytes(d.log()), kept) << "lines ended by " << (lineEnd[0] == '\n' ? "LF" : lineEnd[1] ? "CR LF" : "CR");
    }
}

TEST(LogpurgeRun, NoLogStopsWithFileNotFoundAndMakesNoWorkFile) {
    PurgeDir d;
    ChildResult r = d.purge();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(std::regex_match(r.output, std::regex("Runtime error 002 at 0030:[0-9A-F]{4}\\.\r\n"))) << r.output;
    EXPECT_FALSE(fileExists(d.work()));
    EXPECT_FALSE(fileExists(d.log()));
}

TEST(LogpurgeLeftovers, APartialCopyBesideTheLogIsRewritten) {
    // Copies cut anywhere, also in the middle of a line, by a run killed halfway.
    for (const char* partial : {"", "xUa\r\n", "xUa\r\nxUc,lo", "xUa\r"}) {
        PurgeDir d;
        writeFileBytes(d.log(), "xUa\r\nxDb\r\nxUc,long\r\n");
        writeFileBytes(d.work(), partial);
        ChildResult r = d.purge();
        EXPECT_EQ(r.exitCode, 0) << partial << ": " << r.output;
        EXPECT_EQ(readFileBytes(d.log()), "xUa\r\nxUc,long\r\n") << partial;
        EXPECT_FALSE(fileExists(d.work())) << partial;
    }
}

TEST(LogpurgeLeftovers, AWorkFileHoldingRecordsTheLogLacksIsKept) {
    // A purge of an older tool ended between erasing the log and renaming the work
    // file, and the host has begun a new log since: the work file is the only copy.
    PurgeDir d;
    const std::string newLog = "xDnew,C\r\nxUnew,D\r\n", onlyCopy = "xUold1,A\r\nxUold2,B\r\n";
    writeFileBytes(d.log(), newLog);
    writeFileBytes(d.work(), onlyCopy);
    ChildResult r = d.purge();
    EXPECT_EQ(r.exitCode, 80);
    EXPECT_TRUE(std::regex_match(r.output, std::regex("Runtime error 080 at 0030:[0-9A-F]{4}\\.\r\n"))) << r.output;
    EXPECT_EQ(readFileBytes(d.log()), newLog);
    EXPECT_EQ(readFileBytes(d.work()), onlyCopy);
}

// A power cut after the work file was on the disk and before the log's own last
// writes or its replacement were: the log lost the end the work file copied,
// zero-filled or not, and may have records written since. The work file and the
// log begin alike, so the records the log lacks are known and taken in once; a
// work file that the disk kept only the length of (NUL bytes) is an unfinished
// copy. Only a work file with no record in common stops the run (above).
TEST(LogpurgeLeftovers, AWorkFileAfterAPowerCutIsResolvedExactly) {
    const std::string nuls(300, '\0');
    struct Case {
        const char* name;
        std::string log, work, purged;
    } cases[] = {
        {"the log lost its last record", "xUa\r\nxDb\r\n", "xUa\r\nxUc\r\n", "xUa\r\nxUc\r\n"},
        {"and a record was written since", "xUa\r\nxDb\r\nxUnew\r\n", "xUa\r\nxUc\r\nxUd\r\n",
         "xUa\r\nxUnew\r\nxUc\r\nxUd\r\n"},
        {"the work file's end is NUL bytes", "xUa\r\n", "xUa\r\nxUc\r\n" + nuls, "xUa\r\nxUc\r\n"},
        {"the work file is NUL bytes only", "xUa\r\nxDb\r\n", nuls, "xUa\r\n"},
        {"the log lost every record", "xDb\r\n", "xUa\r\nxUc\r\n", "xUa\r\nxUc\r\n"},
        {"a last copied line without its end", "xUa\r\n", "xUa\r\nxUc\r\nxUd", "xUa\r\nxUc\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PurgeDir d;
        writeFileBytes(d.log(), c.log);
        writeFileBytes(d.work(), c.work);
        ChildResult r = d.purge();
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        EXPECT_EQ(readFileBytes(d.log()), c.purged);
        EXPECT_EQ(directoryEntries(d.dir), std::vector<std::string>{"DOWNLOAD.TXT"});
    }
}

// Records taken in from DOWNLOAD.TVO (the old log of a run stopped after its
// replacement) follow a last line that the host, or a power cut, left without
// its line end on lines of their own.
TEST(LogpurgeLeftovers, RecordsTakenInBeginOnAFreshLine) {
    PurgeDir d;
    writeFileBytes(d.log(), "xUa\r\nxUtorn");
    writeFileBytes(d.dir + "/DOWNLOAD.TVO", "xUa\r\nxUlate\r\n");
    ChildResult r = d.purge();
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(readFileBytes(d.log()), "xUa\r\nxUtorn\r\nxUlate\r\n");
    EXPECT_EQ(directoryEntries(d.dir), std::vector<std::string>{"DOWNLOAD.TXT"});
}

TEST(LogpurgeLeftovers, AWorkFileThatIsADirectoryStaysWhereItIs) {
    PurgeDir d;
    mkdir(d.work().c_str(), 0755);
    ChildResult r = d.purge();
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_FALSE(fileExists(d.log()));
    struct stat st;
    EXPECT_TRUE(stat(d.work().c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST(LogpurgeLeftovers, AWorkFileWithoutALogBecomesTheLogAndIsPurged) {
    PurgeDir d;
    writeFileBytes(d.work(), "xUa\r\nxDb\r\nxUc");
    ASSERT_EQ(d.purge().exitCode, 0);
    EXPECT_EQ(readFileBytes(d.log()), "xUa\r\nxUc\r\n");
    EXPECT_FALSE(fileExists(d.work()));
}

TEST(LogpurgeLeftovers, AReadOnlyLogIsRefusedAndStaysAsItWas) {
    PurgeDir d;
    const std::string log = "xUa\r\nxDb\r\n";
    writeFileBytes(d.log(), log);
    chmod(d.log().c_str(), 0444);
    ChildResult r = d.purge();
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_EQ(readFileBytes(d.log()), log);
    EXPECT_FALSE(fileExists(d.work()));
}

// A host stand-in inside the purge's own process: each time the purge's read of the
// log finds the end, the next piece is appended, just before the purge looks again
// (one look a round: three rounds, then the writers are held off and the rest is
// copied). Pieces may end in the middle of a line, as a host caught halfway through
// writing. A real host's open waits while the purge holds the log; this one, in
// the purge's own process, would wait on its own purge, so it appends nothing then.
const char* const appendedPieces[] = {
    "xUn1,A\r\nxDn2\r\nxU",               // ends after the record letter
    "n3,half\r",                          // ends between CR and LF
    "\nxUn4,B\r\nxUn5,end\r\n\x1AxUgone\r\n", // nothing from the Ctrl-Z on is data
    "xUafter\r\n",                        // never looked for: the data has ended
};
constexpr int appendedPieceCount = sizeof appendedPieces / sizeof appendedPieces[0];
int piecesAppended;
DosHandle logHandle = noHandle;
bool logHeld = false;

DosError holdRecordingLog(DosHandle handle) {
    DosError code = systemServices().holdWriters(handle);
    if (code == 0 && handle == logHandle) logHeld = true;
    return code;
}

DosError releaseRecordingLog(DosHandle handle) {
    if (handle == logHandle) logHeld = false;
    return systemServices().releaseWriters(handle);
}

DosError openRecordingLog(const char* name, uint8_t mode, DosHandle* handle) {
    DosError code = systemServices().openFile(name, mode, handle);
    if (code == 0 && std::strcmp(name, "DOWNLOAD.TXT") == 0 && (mode & 7) == 0) logHandle = *handle;
    return code;
}

DosError readAppendingAtEnd(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosError code = systemServices().readFile(handle, buffer, count, got);
    if (code == 0 && *got == 0 && handle == logHandle && !logHeld && piecesAppended < appendedPieceCount) {
        int fd = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
        const char* piece = appendedPieces[piecesAppended++];
        if (fd < 0 || write(fd, piece, static_cast<unsigned>(std::strlen(piece))) < 0) _exit(90);
        close(fd);
    }
    return code;
}

void installAppendingHost() {
    static DosServices table = systemServices();
    table.openFile = openRecordingLog;
    table.readFile = readAppendingAtEnd;
    table.holdWriters = holdRecordingLog;
    table.releaseWriters = releaseRecordingLog;
    dos = &table;
}

TEST(LogpurgeGrowingLog, LinesAppendedAtEachLookAreCopiedWhole) {
    PurgeDir d;
    writeFileBytes(d.log(), "xUold\r\nxDold\r\n");
    ChildResult r = purgeInChild(d.dir, installAppendingHost);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(d.log()), "xUold\r\nxUn1,A\r\nxUn3,half\r\nxUn4,B\r\nxUn5,end\r\n");
    EXPECT_FALSE(fileExists(d.work()));
}

// The next two tests have a host in another process open the log for each record.
// On Windows such a host, which does not share deletion, may hold the log just as
// the purge would replace it: the Win32 table's tests show what it then sees.
#ifndef _WIN32
// A second process appends while the binary purges a large log: it starts once the
// work file exists and appends a bounded number of records, each in two writes.
// On a loaded machine some may come after the purge has ended: a second purge
// then drops their download records, and every upload record is there once, in
// order, whichever purge took it.
TEST(LogpurgeGrowingLog, RecordsAppendedByAnotherProcessAreKeptOnce) {
    PurgeDir d;
    std::string kept;
    writeFileBytes(d.log(), generatedLog(40000, kept));
    constexpr int appendedCount = 200;
    std::string appendedKept;
    for (int i = 0; i < appendedCount; ++i) {
        if (i % 2 == 0) appendedKept += "xUhost," + std::to_string(i) + "\r\n";
    }
    std::thread host([&] {
        runInChild(
            [&] {
                auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!fileExists(d.work()) && std::chrono::steady_clock::now() < giveUp) usleep(100);
                for (int i = 0; i < appendedCount; ++i) {
                    std::string head = i % 2 == 0 ? "xUhost," : "xDhost,";
                    std::string tail = std::to_string(i) + "\r\n";
                    int fd = open(d.log().c_str(), O_WRONLY | O_APPEND);
                    if (fd < 0 || write(fd, head.data(), head.size()) < 0 || write(fd, tail.data(), tail.size()) < 0) _exit(90);
                    close(fd);
                }
            },
            d.dir);
    });
    ChildResult r = d.purge();
    host.join();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = d.purge();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(d.log()), kept + appendedKept);
    EXPECT_FALSE(fileExists(d.work()));
}

// The host writes a record in two pieces: the purge finds the log ending inside
// the record and waits; the rest comes while it waits (at its first pause), and
// the record is kept whole.
void pauseAfterWhichTheRecordEnds(uint16_t milliseconds) {
    static bool restWritten = false;
    if (!restWritten) {
        restWritten = true;
        int fd = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, "-REST\r\n", 7) != 7) _exit(90);
        close(fd);
    }
    systemServices().pause(milliseconds);
}

TEST(LogpurgeGrowingLog, ALineTheHostIsStillWritingIsWaitedFor) {
    PurgeDir d;
    writeFileBytes(d.log(), "xUa\r\nxDb\r\nxUh,SPLIT");
    ChildResult r = purgeInChild(d.dir, [] {
        static DosServices table = systemServices();
        table.pause = pauseAfterWhichTheRecordEnds;
        dos = &table;
    });
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(d.log()), "xUa\r\nxUh,SPLIT-REST\r\n");
}

// A rotation or a host that starts its log afresh while the purge copies: when the
// copy first reaches the end, the log is renamed away and a new one begun, or cut
// to nothing and written anew. The copy must never take the place of the new log.
const char* changeAtEnd = nullptr;

DosError readChangingTheLogAtEnd(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosError code = systemServices().readFile(handle, buffer, count, got);
    if (code == 0 && *got == 0 && handle == logHandle && changeAtEnd != nullptr) {
        bool rotate = std::strcmp(changeAtEnd, "rotated") == 0;
        changeAtEnd = nullptr;
        if (rotate && rename("DOWNLOAD.TXT", "DOWNLOAD.OLD") != 0) _exit(90);
        int fd = open("DOWNLOAD.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, "xUnew\r\n", 7) != 7) _exit(91);
        close(fd);
    }
    return code;
}

TEST(LogpurgeGrowingLog, ALogRenamedOrCutShortDuringTheCopyIsLeftAsItIs) {
    const std::string log = "xUa,first\r\nxDb\r\nxUc,last\r\n";
    for (const char* change : {"rotated", "cut short"}) {
        SCOPED_TRACE(change);
        PurgeDir d;
        writeFileBytes(d.log(), log);
        changeAtEnd = change;
        ChildResult r = purgeInChild(d.dir, [] {
            static DosServices table = systemServices();
            table.openFile = openRecordingLog;
            table.readFile = readChangingTheLogAtEnd;
            dos = &table;
        });
        EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
        EXPECT_NE(r.errors.find(std::strcmp(change, "rotated") == 0 ? "renamed or replaced" : "cut shorter"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(readFileBytes(d.log()), "xUnew\r\n");
        if (std::strcmp(change, "rotated") == 0) {
            EXPECT_EQ(readFileBytes(d.dir + "/DOWNLOAD.OLD"), log);
            EXPECT_EQ(directoryEntries(d.dir), (std::vector<std::string>{"DOWNLOAD.OLD", "DOWNLOAD.TXT"}));
        } else {
            EXPECT_EQ(directoryEntries(d.dir), std::vector<std::string>{"DOWNLOAD.TXT"});
        }
    }
}

#endif

TEST(LogpurgeTogether, TwoPurgesStartedTogetherPurgeOnce) {
    PurgeDir d;
    std::string kept;
    writeFileBytes(d.log(), generatedLog(20000, kept));
    ChildResult first, second;
    std::thread other([&] { second = d.purge(); });
    first = d.purge();
    other.join();
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(readFileBytes(d.log()), kept);
    EXPECT_FALSE(fileExists(d.work()));
}

// Every service call of a run is failed in turn: whatever the step, the log is
// afterwards either whole or exactly purged, a work file that was the only copy of
// the log survives, and no partial work file stays behind.
TEST(LogpurgeStops, AStopAtAnyStepLosesNothing) {
    const std::string log = "xUa,first\r\nxDb\r\n" + std::string(150, 'y') + "\r\nxUc,last\r\n";
    const std::string purged = "xUa,first\r\nxUc,last\r\n";
    struct Start {
        const char* name;
        bool workFileOnly;
    };
    for (Start start : {Start{"from a log", false}, Start{"from a work file without a log", true}}) {
        SCOPED_TRACE(start.name);
        auto prepare = [&](const PurgeDir& d) { writeFileBytes(start.workFileOnly ? d.work() : d.log(), log); };

        PurgeDir clean;
        prepare(clean);
        resetServiceLog();
        ChildResult r = purgeInChild(clean.dir, installTestServices);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(readFileBytes(clean.log()), purged);
        const int calls = serviceLog().calls;
        ASSERT_GT(calls, 5);

        for (int n = 1; n <= calls; ++n) {
            PurgeDir d;
            prepare(d);
            ServiceLog& faults = resetServiceLog();
            faults.failAt = n;
            faults.failCode = 5;
            r = purgeInChild(d.dir, installTestServices);
            SCOPED_TRACE("call " + std::to_string(n) + ": " + serviceLog().failedService);
            std::string failed = serviceLog().failedService;
            if (failed == "holdWriters" || failed == "lockDirectory") {
                // 5 there means a writer has the log open, or another purge holds the
                // directory's lock: the purge waits and goes on.
                EXPECT_EQ(r.exitCode, 0) << r.output;
                EXPECT_EQ(readFileBytes(d.log()), purged);
                continue;
            }
            EXPECT_EQ(r.exitCode, 5) << r.output;
            if (start.workFileOnly && !fileExists(d.log())) {
                EXPECT_EQ(readFileBytes(d.work()), log);
                continue;
            }
            std::string after = readFileBytes(d.log());
            EXPECT_TRUE(after == log || after == purged) << after;
            EXPECT_FALSE(fileExists(d.work()));
        }
    }
}

}  // namespace

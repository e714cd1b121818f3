// Records written into the replaced log, as a host caught in the middle of
// appending writes them, and a scan that meets a record half written: each is
// kept whole, once and in the order written. The programs at work together for a
// while, with hosts of every kind, are the soak (soak_test.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dlcredit.h"
#include "logpurge.h"
#include "testsupport.h"

namespace {

using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A host caught in the middle of appending as the purge puts its copy in place: it
// opens the log just before the replacement, so its open waits on the purge's
// hold of the log's writers, and what it writes reaches the old log, which no
// longer has the name.
void appendTo(int fd, const char* text) {
    if (fd < 0 || write(fd, text, std::strlen(text)) != static_cast<ssize_t>(std::strlen(text))) _exit(90);
}

// What the host does, once, with the old log it opened as the replacement happened.
void (*hostCaughtMidway)(int oldLog) = nullptr;
bool replacedMidway = false;
// The signal the purge gets right after its replacement (0: none).
int signalAfterTheReplacement = 0;
// A file the host creates in the log's directory once it is done (nullptr: none),
// for a test whose purge may end before its host.
const char* markWhenDone = nullptr;

// Returns once the process waits in its open on a hold, or has ended (where no
// hold can be had it never waits). Looked for up to a minute, however slow the
// machine: a host that is not held off by then writes into the new log, and the
// test's result tells.
void waitUntilHeldOff(pid_t pid) {
    for (int i = 0; i < 60000; ++i) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        if (!(wchan >> where) || where == "__break_lease") return;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(1000);
    }
}

// The host is caught at the purge's replacement, committed at once or not.
DosError catchTheHostMidway(const char* from, const char* to, DosError (*replace)(const char*, const char*)) {
    if (hostCaughtMidway != nullptr && std::strcmp(to, "DOWNLOAD.TXT") == 0) {
        void (*host)(int) = hostCaughtMidway;
        hostCaughtMidway = nullptr;
        pid_t pid = fork();
        if (pid == 0) {
            close_range(3, ~0U, 0);  // the purge's descriptors, its hold among them
            int oldLog = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
            host(oldLog);
            close(oldLog);
            if (markWhenDone != nullptr) close(open(markWhenDone, O_WRONLY | O_CREAT | O_EXCL, 0644));
            _exit(0);
        }
        waitUntilHeldOff(pid);
        replacedMidway = true;
        DosError code = replace(from, to);
        if (signalAfterTheReplacement != 0) raise(signalAfterTheReplacement);
        return code;
    }
    return replace(from, to);
}

DosError replaceWhileTheHostWrites(const char* from, const char* to) {
    return catchTheHostMidway(from, to, linuxServices().replaceFile);
}

DosError replaceUncommittedWhileTheHostWrites(const char* from, const char* to) {
    return catchTheHostMidway(from, to, linuxServices().replaceFileUncommitted);
}

// The rest of a record that reaches the old log while the purge waits for it to
// grow past an unfinished line: written at the purge's second pause after the
// replacement (the first gives a late write its moment, then the purge finds the
// line unfinished and waits), through the old log's second name, so it comes
// while the purge looks, however slow the machine.
const char* restAtThePause = nullptr;
int pausesAfterTheReplacement = 0;

void pauseFinishingTheRecord(uint16_t milliseconds) {
    if (replacedMidway && restAtThePause != nullptr && ++pausesAfterTheReplacement == 2) {
        int fd = open("DOWNLOAD.TVO", O_WRONLY | O_APPEND);
        appendTo(fd, restAtThePause);
        close(fd);
        restAtThePause = nullptr;
    }
    linuxServices().pause(milliseconds);
}

DosError noHold(DosHandle) { return errInvalidFunction; }

// Purges the log in dir with that host at work (holds refused, as where no lease
// can be had, when asked).
ChildResult purgeCatchingTheHost(const std::string& dir, void (*host)(int oldLog), bool refuseHolds) {
    return runInChild(
        [host, refuseHolds] {
            static DosServices table = linuxServices();
            table.replaceFile = replaceWhileTheHostWrites;
            table.replaceFileUncommitted = replaceUncommittedWhileTheHostWrites;
            table.pause = pauseFinishingTheRecord;
            if (refuseHolds) table.holdWriters = noHold;
            dos = &table;
            hostCaughtMidway = host;
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        },
        dir);
}

// The same for a log of these bytes; returns the purged log once the host has
// ended too (the purge waits for it).
std::string purgeWithTheHostCaughtMidway(const std::string& log, void (*host)(int oldLog), bool refuseHolds = false) {
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", log);
    ChildResult r = purgeCatchingTheHost(dir, host, refuseHolds);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"DOWNLOAD.TXT"});
    return readFileBytes(dir + "/DOWNLOAD.TXT");
}

// The host's next record, with an open of its own once it has closed the old log.
void writeTheNextRecord(const char* record) {
    int next = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
    appendTo(next, record);
    close(next);
}

// Its records in the old log, then, once it has closed that, its next record in the
// new log: both are in the purged log, in the order they were written.
TEST(StressLateRecords, RecordsWrittenToTheReplacedLogAreKeptInOrder) {
    auto host = [](int oldLog) {
        // Several records in one write, more than a text buffer holds: the rest lie
        // whole in the read-ahead, and are taken from there.
        appendTo(oldLog, ("xUlate,1\r\nxDlate,2\r\n" + std::string(200, 'd') + "\r\nxUlate,3\r\nxUlate,4\r\n").c_str());
        close(oldLog);
        int next = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
        appendTo(next, "xUnext,5\r\n");
        close(next);
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\nxUc,0\r\n", host),
              "xUa,0\r\nxUc,0\r\nxUlate,1\r\nxUlate,3\r\nxUlate,4\r\nxUnext,5\r\n");
}

// A host that keeps the old log open while it opens the log again and writes
// there: its open waits on the new log's hold, and after a second it is let
// through, once what the old log holds by then is in.
TEST(StressLateRecords, AHostHoldingTheOldLogWhileWritingTheNewKeepsItsOrder) {
    auto host = [](int oldLog) {
        appendTo(oldLog, "xUlate,1\r\n");
        writeTheNextRecord("xUnext,2\r\n");
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host), "xUa,0\r\nxUlate,1\r\nxUnext,2\r\n");
}

// A host that keeps the old log open for longer than a second, then closes it and
// writes its next record: the new log is still held, its open waits until the late
// record is in.
TEST(StressLateRecords, AHostKeepingTheOldLogOpenAWhileKeepsItsOrder) {
    auto host = [](int oldLog) {
        appendTo(oldLog, "xUlate,1\r\n");
        usleep(2000000);
        close(oldLog);
        writeTheNextRecord("xUnext,2\r\n");
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host), "xUa,0\r\nxUlate,1\r\nxUnext,2\r\n");
}

// A request to end the run right after the replacement waits until the old log's
// late records are in, which the next run would add after what the host wrote
// meanwhile; the run then ends with the signal's status, nothing left behind.
TEST(StressLateRecords, ASignalJustAfterTheReplacementWaitsForTheLateRecords) {
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        const std::string dir = makeTempDir();
        writeFileBytes(dir + "/DOWNLOAD.TXT", "xUa,0\r\nxDb,0\r\n");
        signalAfterTheReplacement = signalNumber;
        markWhenDone = "HOSTDONE";
        ChildResult r = purgeCatchingTheHost(
            dir,
            [](int oldLog) {
                appendTo(oldLog, "xUlate,1\r\n");
                close(oldLog);
                writeTheNextRecord("xUnext,2\r\n");
            },
            false);
        signalAfterTheReplacement = 0;
        markWhenDone = nullptr;
        EXPECT_EQ(r.exitCode, signalNumber == SIGINT ? 255 : 128 + signalNumber) << r.output;
        // The host goes on after the run has ended; it is waited for (up to a minute).
        for (int i = 0; i < 60000 && !fileExists(dir + "/HOSTDONE"); ++i) usleep(1000);
        std::filesystem::remove(dir + "/HOSTDONE");
        EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"DOWNLOAD.TXT"});
        ChildResult again = runProgram(LOGPURGE_BIN, {}, dir);
        EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
        EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), "xUa,0\r\nxUlate,1\r\nxUnext,2\r\n");
        std::filesystem::remove_all(dir);
    }
}

// Its record in two pieces, the second a tenth of a second after the first: the
// record is waited for and kept whole.
TEST(StressLateRecords, ARecordWrittenInPiecesIntoTheReplacedLogIsKeptWhole) {
    auto host = [](int oldLog) {
        appendTo(oldLog, "xUlate,FIR");
        usleep(100000);
        appendTo(oldLog, "ST\r\n");
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host), "xUa,0\r\nxUlate,FIRST\r\n");
}

// Where no hold can be had, a record that lands within the moment after the
// replacement is still taken in, a record in pieces waited for.
TEST(StressLateRecords, WithoutAHoldARecordJustAfterTheReplacementIsKept) {
    auto host = [](int oldLog) { appendTo(oldLog, "xUlate,FIR"); };
    restAtThePause = "ST\r\n";
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host, true), "xUa,0\r\nxUlate,FIRST\r\n");
    restAtThePause = nullptr;
}

// A host whose write of a download record reaches the log in two pieces: the scan
// finds the log ending in the middle of the record's last field, and the rest
// arrives just after. The record must count whole, with its tag "OK", not "O".
std::string halfWrittenLogPath;
DosHandle halfWrittenLog = noHandle;
bool restWritten = false;

DosError openNotingTheLog(const char* name, uint8_t mode, DosHandle* handle) {
    DosError code = linuxServices().openFile(name, mode, handle);
    if (code == 0 && std::strstr(name, "download.txt")) halfWrittenLog = *handle;
    return code;
}

std::string halfWrittenRest;

DosError readFinishingTheRecord(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosError code = linuxServices().readFile(handle, buffer, count, got);
    if (code == 0 && *got == 0 && handle == halfWrittenLog && !restWritten) {
        restWritten = true;
        int fd = open(halfWrittenLogPath.c_str(), O_WRONLY | O_APPEND);
        appendTo(fd, halfWrittenRest.c_str());
        close(fd);
    }
    return code;
}

DosDate july3rd1996() { return {1996, 7, 3}; }

TEST(StressLateRecords, AScanWaitsForTheRestOfAHalfWrittenLastLine) {
    // The rest ends the line in any of its forms; it may even begin with the line end.
    for (const char* rest : {"K\r\n", "K\n", "K\r"}) {
        SCOPED_TRACE(rest);
        halfWrittenRest = rest;
        restWritten = false;
        const std::string node = makeTempDir();
        mkdir((node + "/cfg").c_str(), 0755);
        writeFileBytes(node + "/cfg/tarvek.cfg", crlf({node, "two", "three", "four", "50"}));
        writeFileBytes(node + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
        halfWrittenLogPath = node + "/DOWNLOAD.TXT";
        writeFileBytes(halfWrittenLogPath, "xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end\r\nxDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,O");
        ChildResult r = runInChild(
            [] {
                static DosServices table = linuxServices();
                table.openFile = openNotingTheLog;
                table.readFile = readFinishingTheRecord;
                table.getDate = july3rd1996;
                dos = &table;
                static char name[] = "dlcredit", cfg[] = "cfg";
                char* argv[] = {name, cfg, nullptr};
                runDlcredit(2, argv);
            },
            node);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(readFileBytes(node + "/tarvek.$$$"), crlf({"GAME.ZIP", "10", "OK", "MARY", "5"}));
        std::filesystem::remove_all(node);
    }
}

}  // namespace

// The programs at work together on one log, as on a busy host: one process appends
// download and upload records in bursts, each line with one write to the log
// opened for appending, as the host logs a transfer, and slow hosts wait up to
// 20 ms between opening the log and writing; meanwhile logpurge runs again and
// again, always two at once, further purges are stopped by SIGTERM, SIGHUP or
// SIGINT at random moments, and dlcredit scans the log over and over. Bounded in
// lines and in time. Afterwards every appended upload record is in the log exactly
// once; no purge or scan failed; and every scan read the uploaders right.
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

Names splitLines(const std::string& text) {
    Names lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string dateKey(std::time_t t) {
    char key[16];
    std::strftime(key, sizeof key, "%m-%d-%Y", std::localtime(&t));
    return key;
}

constexpr int listedFiles = 6;
constexpr int appendLimit = 60000;
constexpr auto appendTime = std::chrono::milliseconds(2500);
// However slow the machine, the host stops after this long.
constexpr auto appendLimitTime = std::chrono::seconds(60);

// Slow hosts beside the fast one, each writing upload records of its own.
constexpr int slowHosts = 2;
std::string slowLine(int host, int n) {
    return "xUs,SLOW HOST " + std::to_string(host) + ",01-15-1996,09:00,SLOW" + std::to_string(n) + ".ZIP,abc,end";
}

std::string listedFile(int i) { return "FILE" + std::to_string(i) + ".ZIP"; }
std::string points(int i) { return std::to_string(i * 10); }

// The upload record of listed file i, in the log from the start and kept by every purge.
std::string uploadOfListed(int i) {
    return "xUx,UPLOADER NUMBER " + std::to_string(i) + ",01-15-1996,09:00," + listedFile(i) + ",abc,end";
}

// The n-th appended line: every other one an upload record of an unlisted file; the
// others downloads of the listed files by the caller, today and tomorrow (a scan
// after midnight finds the same), which the scans find until a purge drops them.
std::string appendedLine(int n, const std::string& today, const std::string& tomorrow) {
    if (n % 2 == 0) return "xUx,HOST UPLOADER,01-15-1996,09:00,NEW" + std::to_string(n) + ".ZIP,abc,end";
    int file = n / 2 % listedFiles + 1;
    return "xDx,JOHN," + (n % 4 == 1 ? today : tomorrow) + ",10:15," + listedFile(file) + ",abc,T" + std::to_string(file);
}

// The five lines of file i in a result: found downloaded, with its uploader and credit.
Names groupOf(int i) {
    // Appended, not "T" + std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
    // about a literal added in front of a temporary string.
    std::string tag = "T";
    tag += std::to_string(i);
    std::string uploader = "UPLOADER NUMBER ";
    uploader += std::to_string(i);
    return {listedFile(i), points(i), tag, uploader, std::to_string(i * 5)};
}

// How a scan's result compares with what the log allows.
enum class ScanResult { right, cutTag, wrong };

// Right when the result is a sequence of whole groups of the listed files, each at
// most once, in list order: what a scan may give, whichever downloads it saw. A
// group that is right but for a tag cut short ("" or "T" for "T3") comes from a
// download record that the scan found half written: the host's write of one line
// can reach the disk in two pieces, and a scan that took what it found at the log's
// end for the last line would miss the rest.
ScanResult checkResult(const std::string& result, int& groups) {
    Names lines = splitLines(result);
    if (result.size() >= 2 && result.substr(result.size() - 2) != "\r\n") return ScanResult::wrong;
    if (lines.size() % 5 != 0) return ScanResult::wrong;
    ScanResult verdict = ScanResult::right;
    int next = 1;
    for (std::size_t g = 0; g < lines.size(); g += 5) {
        Names group(lines.begin() + static_cast<long>(g), lines.begin() + static_cast<long>(g) + 5);
        bool found = false;
        for (; next <= listedFiles && !found; ++next) {
            Names expected = groupOf(next);
            found = group == expected;
            if (!found && group[2].size() < expected[2].size() && expected[2].compare(0, group[2].size(), group[2]) == 0) {
                group[2] = expected[2];
                found = group == expected;
                if (found) verdict = ScanResult::cutTag;
            }
        }
        if (!found) return ScanResult::wrong;
    }
    groups = static_cast<int>(lines.size() / 5);
    return verdict;
}

// A host caught in the middle of appending as the purge puts its copy in place: it
// opens the log just before the replacement, so its open waits on the purge's
// hold of the log's writers, and what it writes reaches the old log, which no
// longer has the name.
void appendTo(int fd, const char* text) {
    if (fd < 0 || write(fd, text, std::strlen(text)) != static_cast<ssize_t>(std::strlen(text))) _exit(90);
}

// What the host does, once, with the old log it opened as the replacement happened.
void (*hostCaughtMidway)(int oldLog) = nullptr;

// True once the process waits in its open on a hold (or has ended), looking for up to a second.
void waitUntilHeldOff(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        if (!(wchan >> where) || where == "__break_lease") return;
        usleep(1000);
    }
}

DosError replaceWhileTheHostWrites(const char* from, const char* to) {
    if (hostCaughtMidway != nullptr && std::strcmp(to, "DOWNLOAD.TXT") == 0) {
        void (*host)(int) = hostCaughtMidway;
        hostCaughtMidway = nullptr;
        pid_t pid = fork();
        if (pid == 0) {
            close_range(3, ~0U, 0);  // the purge's descriptors, its hold among them
            int oldLog = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
            host(oldLog);
            close(oldLog);
            _exit(0);
        }
        waitUntilHeldOff(pid);
    }
    return posixServices().replaceFile(from, to);
}

DosError noHold(DosHandle) { return errInvalidFunction; }

// Purges a log with that host at work (holds refused, as where no lease can be
// had, when asked); returns the purged log once the host has ended too.
std::string purgeWithTheHostCaughtMidway(const std::string& log, void (*host)(int oldLog), bool refuseHolds = false) {
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", log);
    ChildResult r = runInChild(
        [host, refuseHolds] {
            static DosServices table = posixServices();
            table.replaceFile = replaceWhileTheHostWrites;
            if (refuseHolds) table.holdWriters = noHold;
            dos = &table;
            hostCaughtMidway = host;
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        },
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"DOWNLOAD.TXT"});
    return readFileBytes(dir + "/DOWNLOAD.TXT");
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

// A host that keeps the old log open while it writes to the new one: after a
// second the new log is let go, and the late record follows the next one.
TEST(StressLateRecords, AHostHoldingTheOldLogWhileWritingTheNewLosesNothing) {
    auto host = [](int oldLog) {
        appendTo(oldLog, "xUlate,1\r\n");
        int next = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
        appendTo(next, "xUnext,2\r\n");
        close(next);
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host), "xUa,0\r\nxUnext,2\r\nxUlate,1\r\n");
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
    auto host = [](int oldLog) {
        appendTo(oldLog, "xUlate,FIR");
        if (fork() == 0) {
            usleep(100000);
            appendTo(oldLog, "ST\r\n");
            _exit(0);
        }
    };
    EXPECT_EQ(purgeWithTheHostCaughtMidway("xUa,0\r\nxDb,0\r\n", host, true), "xUa,0\r\nxUlate,FIRST\r\n");
}

// A host whose write of a download record reaches the log in two pieces: the scan
// finds the log ending in the middle of the record's last field, and the rest
// arrives just after. The record must count whole, with its tag "OK", not "O".
std::string halfWrittenLogPath;
DosHandle halfWrittenLog = noHandle;
bool restWritten = false;

DosError openNotingTheLog(const char* name, uint8_t mode, DosHandle* handle) {
    DosError code = posixServices().openFile(name, mode, handle);
    if (code == 0 && std::strstr(name, "download.txt")) halfWrittenLog = *handle;
    return code;
}

std::string halfWrittenRest;

DosError readFinishingTheRecord(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosError code = posixServices().readFile(handle, buffer, count, got);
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
                static DosServices table = posixServices();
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

TEST(StressTogether, AppendsPurgesAndScansLoseNothing) {
    const std::string root = makeTempDir();
    const std::string logDir = root + "/log", node = root + "/node";
    mkdir(logDir.c_str(), 0755);
    mkdir(node.c_str(), 0755);
    mkdir((node + "/cfg").c_str(), 0755);
    writeFileBytes(node + "/cfg/tarvek.cfg", crlf({logDir, "two", "three", "four", "50"}));
    Names list = {"JOHN", std::to_string(listedFiles)};
    Names initial, kept;
    for (int i = 1; i <= listedFiles; ++i) {
        list.insert(list.end(), {listedFile(i), points(i)});
        initial.push_back(uploadOfListed(i));
        kept.push_back(uploadOfListed(i));
        initial.push_back("xDx,SOMEONE ELSE,01-15-1996,10:00," + listedFile(i) + ",abc,NO");
    }
    writeFileBytes(logDir + "/DOWNLOAD.TXT", crlf(initial));
    const std::time_t now = std::time(nullptr);
    const std::string today = dateKey(now), tomorrow = dateKey(now + 24 * 60 * 60);

    std::atomic<bool> appending{true};
    std::atomic<int> purges{0}, purgeFailures{0}, scans{0}, scanFailures{0}, groupsSeen{0};
    std::string firstFailure;
    std::mutex failureLock;
    auto noteFailure = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (firstFailure.empty()) firstFailure = what;
    };

    // The host: bursts of lines as fast as one process writes them, with pauses.
    // The host is started before any other child, so that it holds no other child's
    // output pipe open (the runs below would otherwise wait for the host to end).
    // The host appends until it is told to stop: once the time is up and enough
    // purges and scans have run beside it, however slow the machine.
    auto* stopHost = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(stopHost, MAP_FAILED);
    *stopHost = 0;
    int hostPipe[2];
    ASSERT_EQ(pipe(hostPipe), 0);
    std::fflush(stdout);
    const pid_t hostPid = fork();
    ASSERT_GE(hostPid, 0);
    if (hostPid == 0) {
        close(hostPipe[0]);
        std::mt19937 random(12345);
        const std::string logPath = logDir + "/DOWNLOAD.TXT";
        int n = 0;
        while (!*stopHost) {
            if (n == appendLimit) {
                usleep(1000);
                continue;
            }
            int burst = 1 + static_cast<int>(random() % 40);
            for (int b = 0; b < burst && n < appendLimit; ++b, ++n) {
                std::string line = appendedLine(n, today, tomorrow) + "\r\n";
                int fd = open(logPath.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(90);
                close(fd);
            }
            // Mostly a short pause; now and then one long enough for a purge to find
            // the log quiet after syncing its copy, so that purges finish.
            usleep(static_cast<useconds_t>(random() % 8 == 0 ? 3000 : random() % 400));
        }
        if (write(hostPipe[1], &n, sizeof n) != sizeof n) _exit(91);
        _exit(0);
    }
    close(hostPipe[1]);
    int hostStatus = 0;
    std::thread hostThread([&] {
        waitpid(hostPid, &hostStatus, 0);
        appending = false;
    });

    // Slow hosts: each opens the log, waits up to 20 ms with it open (a loaded
    // machine, a paused emulator), writes one upload record and closes it. Started
    // before any run too.
    int slowPipe[2];
    ASSERT_EQ(pipe(slowPipe), 0);
    pid_t slowPids[slowHosts];
    for (int k = 0; k < slowHosts; ++k) {
        std::fflush(stdout);
        slowPids[k] = fork();
        ASSERT_GE(slowPids[k], 0);
        if (slowPids[k] != 0) continue;
        close(slowPipe[0]);
        std::mt19937 random(777 + static_cast<unsigned>(k));
        const std::string logPath = logDir + "/DOWNLOAD.TXT";
        int n = 0;
        for (; !*stopHost; ++n) {
            std::string line = slowLine(k, n) + "\r\n";
            int fd = open(logPath.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) _exit(92);
            usleep(static_cast<useconds_t>(1000 + random() % 20000));
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(93);
            close(fd);
            usleep(static_cast<useconds_t>(20000 + random() % 40000));
        }
        int report[2] = {k, n};
        if (write(slowPipe[1], report, sizeof report) != sizeof report) _exit(94);
        _exit(0);
    }
    close(slowPipe[1]);

    // Two purges at once, again and again.
    std::thread purger([&] {
        while (appending) {
            ChildResult second;
            std::thread other([&] { second = runProgram(LOGPURGE_BIN, {}, logDir); });
            ChildResult first = runProgram(LOGPURGE_BIN, {}, logDir);
            other.join();
            for (const ChildResult* r : {&first, &second}) {
                ++purges;
                if (r->exitCode != 0) {
                    ++purgeFailures;
                    noteFailure("logpurge ended with " + std::to_string(r->exitCode) + ": " + r->output);
                }
            }
        }
    });

    // Purges stopped by a signal at a random moment: SIGTERM (a shutdown), SIGHUP (a
    // hang-up), SIGINT (Ctrl-C) in turn. Each ends with 0 (done before the signal
    // came) or the signal's status, and leaves what the next purge takes in.
    std::atomic<int> signalsSent{0}, signalStops{0};
    std::thread stopper([&] {
        static const int signals[] = {SIGTERM, SIGHUP, SIGINT};
        std::mt19937 random(4242);
        const std::string binary = LOGPURGE_BIN;
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        int quiet = open("/dev/null", O_RDWR);
        for (int i = 0; appending; ++i) {
            int signalNumber = signals[i % 3];
            int delay = static_cast<int>(random() % 60000);
            std::fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                dup2(quiet, 0);
                dup2(quiet, 1);
                dup2(quiet, 2);
                if (chdir(logDir.c_str()) != 0) _exit(99);
                execve(argv[0], argv, environ);
                _exit(98);
            }
            usleep(static_cast<useconds_t>(delay));
            kill(pid, signalNumber);
            ++signalsSent;
            int status = 0;
            waitpid(pid, &status, 0);
            // The status of a run the signal ended before its handling was in place
            // is the system's own: 128 plus the number, 130 for SIGINT.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            int expected = signalNumber == SIGINT ? 255 : 128 + signalNumber;
            if (code == expected || code == 128 + signalNumber) {
                ++signalStops;
            } else if (code != 0) {
                ++purgeFailures;
                noteFailure("a purge sent signal " + std::to_string(signalNumber) + " ended with " + std::to_string(code));
            }
        }
        close(quiet);
    });

    // Scans: the uploaders are in the log from the start, so every group a scan
    // writes must be whole and right; which downloads it finds depends on the purges.
    std::thread scanner([&] {
        const std::string listText = crlf(list);
        while (appending) {
            writeFileBytes(node + "/dlinfo.tvk", listText);
            ChildResult r = runProgram(DLCREDIT_BIN, {"cfg"}, node);
            ++scans;
            int groups = 0;
            std::string result = readFileBytes(node + "/tarvek.$$$");
            ScanResult verdict = r.exitCode == 0 ? checkResult(result, groups) : ScanResult::wrong;
            if (verdict != ScanResult::right) {
                ++scanFailures;
                noteFailure(std::string(verdict == ScanResult::cutTag ? "a download record read half written; " : "") +
                            "dlcredit ended with " + std::to_string(r.exitCode) + " " + r.output + ", result:\n" + result);
            }
            groupsSeen += groups;
        }
    });

    const auto start = Clock::now();
    while (Clock::now() < start + appendLimitTime &&
           (Clock::now() < start + appendTime || purges < 6 || scans < 3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *stopHost = 1;
    hostThread.join();
    purger.join();
    scanner.join();
    stopper.join();
    int appended = 0;
    ASSERT_TRUE(WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0) << "host status " << hostStatus;
    ASSERT_EQ(read(hostPipe[0], &appended, sizeof appended), static_cast<ssize_t>(sizeof appended));
    close(hostPipe[0]);
    int slowWritten[slowHosts] = {};
    for (int k = 0; k < slowHosts; ++k) {
        int status = 0;
        waitpid(slowPids[k], &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "slow host status " << status;
        int report[2];
        ASSERT_EQ(read(slowPipe[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
        slowWritten[report[0]] = report[1];
    }
    close(slowPipe[0]);

    // A last purge after the hosts have stopped takes in what a stopped purge left
    // and leaves exactly the upload records, each once.
    ChildResult last = runProgram(LOGPURGE_BIN, {}, logDir);
    EXPECT_EQ(last.exitCode, 0) << last.output << last.errors;
    for (int n = 0; n < appended; n += 2) kept.push_back(appendedLine(n, today, tomorrow));
    int slowRecords = 0;
    for (int k = 0; k < slowHosts; ++k) {
        for (int n = 0; n < slowWritten[k]; ++n, ++slowRecords) kept.push_back(slowLine(k, n));
    }
    Names purged = splitLines(readFileBytes(logDir + "/DOWNLOAD.TXT"));

    // Records lost or doubled, and records out of the order the one fast host wrote them.
    std::map<std::string, int> count;
    for (const std::string& line : purged) ++count[line];
    int lost = 0, doubled = 0;
    for (const std::string& line : kept) {
        int n = count[line]--;
        if (n <= 0) ++lost;
    }
    for (const auto& [line, n] : count) doubled += n > 0 ? n : 0;
    int outOfOrder = 0, lastFast = -1;
    for (const std::string& line : purged) {
        if (line.rfind("xUx,HOST UPLOADER", 0) != 0) continue;
        int n = std::stoi(line.substr(line.find(",NEW") + 4));
        if (n < lastFast) ++outOfOrder;
        lastFast = std::max(lastFast, n);
    }

    std::cout << "[ stress   ] " << appended << " lines appended by the fast host (" << (appended + 1) / 2
              << " upload records), " << slowRecords << " upload records by " << slowHosts
              << " slow hosts (up to 20 ms between open and write), " << purges << " purges run (two at a time), "
              << signalsSent << " purges sent SIGTERM, SIGHUP or SIGINT (" << signalStops << " stopped by it), " << scans
              << " scans run (" << groupsSeen << " result groups), log now " << purged.size() << " lines; " << lost
              << " records lost, " << doubled << " doubled, " << outOfOrder << " fast-host records out of order\n";
    ::testing::Test::RecordProperty("lines_appended", appended);
    ::testing::Test::RecordProperty("slow_records", slowRecords);
    ::testing::Test::RecordProperty("purges_run", purges.load());
    ::testing::Test::RecordProperty("signals_sent", signalsSent.load());
    ::testing::Test::RecordProperty("scans_run", scans.load());

    EXPECT_EQ(purgeFailures.load(), 0) << firstFailure;
    EXPECT_EQ(scanFailures.load(), 0) << firstFailure;
    EXPECT_GT(purges.load(), 2);
    EXPECT_GT(scans.load(), 2);
    EXPECT_GT(signalsSent.load(), 2);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(purged.size(), kept.size());
    EXPECT_EQ(directoryEntries(logDir), Names{"DOWNLOAD.TXT"});
    std::filesystem::remove_all(root);
}

}  // namespace

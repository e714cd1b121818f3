// The soak: the programs at work together on one log, as on a busy host, for a
// bounded time. Hosts of each kind append records: whole records in one write
// each, records in two writes a moment apart, a DOS-style host that opens the log
// without appending, seeks to its end and writes there, a host that keeps the log
// open for several records, and slow hosts that wait between opening the log and
// writing. Purges run two at a time, again and again, one of a pair now and then
// sent SIGTERM, SIGHUP or SIGINT within 20 ms of its start, and dlcredit scans the
// log beside them. Afterwards a last purge leaves every upload record any host
// wrote exactly once and each host's records in the order it wrote them; no purge
// or scan failed, and every scan read the uploaders right.
//
// Nothing here depends on timing: the hosts, purges and scans run for at least
// SOAK_SECONDS (8 unless the environment says otherwise) and until each has done a
// least amount of work, however slow the machine; the assertions are about
// records only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// How a host writes its records into the log.
enum class HostKind {
    wholeRecords,  // open for appending, one write of the record, close: as most hosts log a transfer
    twoWrites,     // open for appending, the record in two writes a moment apart, close
    dosStyle,      // open for writing without appending, seek to the end, write, close: as a DOS program does
    keepsOpen,     // open for appending once, several records over a while, then close
    slow,          // open for appending, wait up to 20 ms, write, close: a loaded machine, a paused emulator
};

struct Host {
    HostKind kind;
    const char* name;  // in its records, so that each host's are told apart
};

// The hosts of the soak. Each writes upload records of its own; the first also
// downloads of the listed files, which the scans find until a purge drops them.
constexpr Host hosts[] = {
    {HostKind::wholeRecords, "WHOLE"}, {HostKind::twoWrites, "PIECES"}, {HostKind::dosStyle, "DOS"},
    {HostKind::keepsOpen, "OPEN"},     {HostKind::slow, "SLOW1"},       {HostKind::slow, "SLOW2"},
};
// Each host's records in the order it wrote them: counted, and checked.
constexpr bool orderChecked = true;
constexpr int hostCount = sizeof hosts / sizeof hosts[0];

constexpr int listedFiles = 6;
std::string listedFile(int i) { return "FILE" + std::to_string(i) + ".ZIP"; }
std::string points(int i) { return std::to_string(i * 10); }

// The upload record of listed file i, in the log from the start and kept by every purge.
std::string uploadOfListed(int i) {
    return "xUx,UPLOADER NUMBER " + std::to_string(i) + ",01-15-1996,09:00," + listedFile(i) + ",abc,end";
}

// The n-th record of a host: an upload record of a file of its own, and for the
// first host every other one a download of a listed file by the caller, today or
// tomorrow (a scan after midnight finds the same).
bool isUpload(int host, int n) { return host != 0 || n % 2 == 0; }
std::string recordOf(int host, int n, const std::string& today, const std::string& tomorrow) {
    if (isUpload(host, n)) {
        return std::string("xU") + hosts[host].name + ",HOST UPLOADER,01-15-1996,09:00," + hosts[host].name +
               std::to_string(n) + ".ZIP,abc,end";
    }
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

// Shared with the host processes: when to stop, and how many records each wrote.
struct HostBoard {
    volatile int stop;
    volatile int written[hostCount];
};

bool writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// One host process. The hosts take turns at the log through a lock of their own,
// outside the log's directory, as the nodes of a real host do: two hosts writing
// at once would mix their own records, which is no fault of the purge. A host that
// must wait on the purge's hold waits in its open, holding that lock.
[[noreturn]] void runHost(int k, const std::string& logPath, const std::string& hostLock, HostBoard& board,
                          const std::string& today, const std::string& tomorrow) {
    std::mt19937 random(1000 + static_cast<unsigned>(k));
    int lock = open(hostLock.c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0) _exit(90);
    auto take = [&] {
        while (flock(lock, LOCK_EX) != 0) {
        }
    };
    auto release = [&] { flock(lock, LOCK_UN); };
    const HostKind kind = hosts[k].kind;
    int n = 0;
    while (!board.stop) {
        if (kind == HostKind::keepsOpen) {
            // Opened once for several records, written over up to some 50 ms. It
            // keeps the hosts' lock all the while: waiting for the lock with the log
            // open, it would keep the purge waiting for it while the host that has
            // the lock waits in its open for the purge.
            take();
            int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0) _exit(91);
            int records = 1 + static_cast<int>(random() % 5);
            for (int r = 0; r < records; ++r, ++n) {
                std::string line = recordOf(k, n, today, tomorrow) + "\r\n";
                if (!writeAll(fd, line.data(), line.size())) _exit(92);
                board.written[k] = n + 1;
                usleep(static_cast<useconds_t>(random() % 10000));
            }
            close(fd);
            release();
        } else if (kind == HostKind::wholeRecords) {
            // Bursts of records as fast as one process writes them, each with an
            // open, one write and a close of its own.
            int burst = 1 + static_cast<int>(random() % 40);
            take();
            for (int b = 0; b < burst; ++b, ++n) {
                std::string line = recordOf(k, n, today, tomorrow) + "\r\n";
                int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 || !writeAll(fd, line.data(), line.size())) _exit(95);
                close(fd);
                board.written[k] = n + 1;
            }
            release();
        } else {
            std::string line = recordOf(k, n, today, tomorrow) + "\r\n";
            take();
            int fd = open(logPath.c_str(), (kind == HostKind::dosStyle ? O_WRONLY : O_WRONLY | O_APPEND) | O_CLOEXEC);
            if (fd < 0) _exit(93);
            bool done = true;
            switch (kind) {
                case HostKind::twoWrites: {
                    std::size_t half = 1 + random() % (line.size() - 1);
                    done = writeAll(fd, line.data(), half);
                    usleep(2000);
                    done = done && writeAll(fd, line.data() + half, line.size() - half);
                    break;
                }
                case HostKind::dosStyle:
                    done = lseek(fd, 0, SEEK_END) >= 0 && writeAll(fd, line.data(), line.size());
                    break;
                case HostKind::slow:
                    usleep(static_cast<useconds_t>(1000 + random() % 20000));
                    done = writeAll(fd, line.data(), line.size());
                    break;
                default:
                    done = writeAll(fd, line.data(), line.size());
                    break;
            }
            close(fd);
            release();
            if (!done) _exit(94);
            board.written[k] = ++n;
        }
        // Mostly a short pause; now and then one long enough for a purge to find the
        // log quiet, so that purges finish: taken with the hosts' lock held, so that
        // all of them are quiet together.
        if (random() % 40 == 0) {
            take();
            usleep(static_cast<useconds_t>(3000 + random() % 15000));
            release();
        } else {
            usleep(static_cast<useconds_t>(random() % 1000));
        }
    }
    _exit(0);
}

int soakSeconds() {
    const char* text = std::getenv("SOAK_SECONDS");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 8;
}

TEST(Soak, HostsOfEveryKindPurgesWithSignalsAndScansLoseNothing) {
    const std::string root = makeTempDir();
    const std::string logDir = root + "/log", node = root + "/node", hostLock = root + "/hosts.lock";
    mkdir(logDir.c_str(), 0755);
    mkdir(node.c_str(), 0755);
    mkdir((node + "/cfg").c_str(), 0755);
    writeFileBytes(hostLock, "");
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

    // The hosts are started before any other child, so that none holds another
    // child's output pipe open.
    auto* board = static_cast<HostBoard*>(
        mmap(nullptr, sizeof(HostBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(board, MAP_FAILED);
    std::memset(board, 0, sizeof *board);
    const std::string logPath = logDir + "/DOWNLOAD.TXT";
    pid_t hostPids[hostCount];
    for (int k = 0; k < hostCount; ++k) {
        std::fflush(stdout);
        hostPids[k] = fork();
        ASSERT_GE(hostPids[k], 0);
        if (hostPids[k] == 0) runHost(k, logPath, hostLock, *board, today, tomorrow);
    }

    std::atomic<bool> running{true};
    std::atomic<int> purges{0}, purgeFailures{0}, signalsSent{0}, signalStops{0}, scans{0}, scanFailures{0}, groupsSeen{0};
    std::string firstFailure;
    std::mutex failureLock;
    auto noteFailure = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (firstFailure.empty()) firstFailure = what;
    };

    // Two purges at a time; in two pairs of three, one of the two is sent SIGTERM,
    // SIGHUP or SIGINT in turn within 20 ms of its start. Each signalled purge ends
    // with 0 (done before the signal came) or the signal's status, and leaves what
    // the next purge takes in.
    std::thread purger([&] {
        static const int signals[] = {SIGTERM, SIGHUP, SIGINT};
        std::mt19937 random(4242);
        const std::string binary = LOGPURGE_BIN;
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int round = 0; running; ++round) {
            bool signalled = round % 3 != 2;
            int signalNumber = signals[round % 3];
            ChildResult plain;
            std::thread other([&] { plain = runProgram(LOGPURGE_BIN, {}, logDir); });
            if (signalled) {
                useconds_t delay = static_cast<useconds_t>(random() % 20000);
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
                usleep(delay);
                kill(pid, signalNumber);
                ++signalsSent;
                int status = 0;
                waitpid(pid, &status, 0);
                // A run the signal ended before its handling was in place ends as the
                // system ends it: 128 plus the number.
                int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                int expected = signalNumber == SIGINT ? 255 : 128 + signalNumber;
                if (code == expected || code == 128 + signalNumber) {
                    ++signalStops;
                } else if (code != 0) {
                    ++purgeFailures;
                    noteFailure("a purge sent signal " + std::to_string(signalNumber) + " ended with " + std::to_string(code));
                }
                ++purges;
            } else {
                ChildResult second = runProgram(LOGPURGE_BIN, {}, logDir);
                ++purges;
                if (second.exitCode != 0) {
                    ++purgeFailures;
                    noteFailure("logpurge ended with " + std::to_string(second.exitCode) + ": " + second.output + second.errors);
                }
            }
            other.join();
            ++purges;
            if (plain.exitCode != 0) {
                ++purgeFailures;
                noteFailure("logpurge ended with " + std::to_string(plain.exitCode) + ": " + plain.output + plain.errors);
            }
        }
        close(quiet);
    });

    // Scans: the uploaders are in the log from the start, so every group a scan
    // writes must be whole and right; which downloads it finds depends on the purges.
    std::thread scanner([&] {
        const std::string listText = crlf(list);
        while (running) {
            writeFileBytes(node + "/dlinfo.tvk", listText);
            ChildResult r = runProgram(DLCREDIT_BIN, {"cfg"}, node);
            ++scans;
            int groups = 0;
            std::string result = readFileBytes(node + "/tarvek.$$$");
            ScanResult verdict = r.exitCode == 0 ? checkResult(result, groups) : ScanResult::wrong;
            if (verdict != ScanResult::right) {
                ++scanFailures;
                noteFailure(std::string(verdict == ScanResult::cutTag ? "a download record read half written; " : "") +
                            "dlcredit ended with " + std::to_string(r.exitCode) + " " + r.output + r.errors + ", result:\n" +
                            result);
            }
            groupsSeen += groups;
            usleep(2000);
        }
    });

    // At least the time, and at least this much work, however slow the machine.
    auto enoughDone = [&] {
        for (int k = 0; k < hostCount; ++k) {
            if (board->written[k] < 20) return false;
        }
        return purges >= 20 && signalsSent >= 6 && scans >= 10;
    };
    const auto start = Clock::now();
    while (Clock::now() < start + std::chrono::seconds(soakSeconds()) || !enoughDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    board->stop = 1;
    for (int k = 0; k < hostCount; ++k) {
        int status = 0;
        waitpid(hostPids[k], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << hosts[k].name << " host status " << status;
    }
    running = false;
    purger.join();
    scanner.join();

    // A last purge after the hosts have stopped takes in what a stopped purge left
    // and leaves exactly the upload records, each once.
    ChildResult last = runProgram(LOGPURGE_BIN, {}, logDir);
    EXPECT_EQ(last.exitCode, 0) << last.output << last.errors;
    int uploads = 0;
    for (int k = 0; k < hostCount; ++k) {
        for (int n = 0; n < board->written[k]; ++n) {
            if (!isUpload(k, n)) continue;
            kept.push_back(recordOf(k, n, today, tomorrow));
            ++uploads;
        }
    }
    Names purged = splitLines(readFileBytes(logPath));

    // Records lost or doubled, and each host's records out of the order it wrote them.
    std::map<std::string, int> count;
    for (const std::string& line : purged) ++count[line];
    int lost = 0, doubled = 0;
    std::string firstLost;
    for (const std::string& line : kept) {
        if (count[line]-- <= 0) {
            ++lost;
            if (firstLost.empty()) firstLost = line;
        }
    }
    std::string firstForeign;
    for (const auto& [line, n] : count) {
        doubled += n > 0 ? n : 0;
        if (n > 0 && firstForeign.empty()) firstForeign = line;
    }
    int outOfOrder[hostCount] = {};
    int lastSeen[hostCount];
    std::fill(std::begin(lastSeen), std::end(lastSeen), -1);
    for (const std::string& line : purged) {
        for (int k = 0; k < hostCount; ++k) {
            std::string prefix = std::string("xU") + hosts[k].name + ",HOST UPLOADER,";
            if (line.rfind(prefix, 0) != 0) continue;
            std::size_t number = line.find(hosts[k].name, prefix.size()) + std::strlen(hosts[k].name);
            int n = std::atoi(line.c_str() + number);
            if (n < lastSeen[k]) ++outOfOrder[k];
            lastSeen[k] = std::max(lastSeen[k], n);
        }
    }
    int disordered = 0;
    std::cout << "[ soak     ] " << soakSeconds() << " s or more: records written by host:";
    for (int k = 0; k < hostCount; ++k) {
        std::cout << " " << hosts[k].name << " " << board->written[k];
        disordered += outOfOrder[k];
    }
    std::cout << " (" << uploads << " upload records); " << purges << " purges two at a time, " << signalsSent
              << " sent a signal (" << signalStops << " stopped by it), " << scans << " scans (" << groupsSeen
              << " result groups); log now " << purged.size() << " lines: " << lost << " records lost, " << doubled
              << " doubled or foreign, out of order:";
    for (int k = 0; k < hostCount; ++k) std::cout << " " << hosts[k].name << " " << outOfOrder[k];
    std::cout << "\n";
    ::testing::Test::RecordProperty("upload_records", uploads);
    ::testing::Test::RecordProperty("purges_run", purges.load());
    ::testing::Test::RecordProperty("signals_sent", signalsSent.load());
    ::testing::Test::RecordProperty("scans_run", scans.load());

    EXPECT_EQ(purgeFailures.load(), 0) << firstFailure;
    EXPECT_EQ(scanFailures.load(), 0) << firstFailure;
    EXPECT_EQ(lost, 0) << "first lost: " << firstLost;
    EXPECT_EQ(doubled, 0) << "first doubled or foreign: " << firstForeign;
    if (orderChecked) {
        EXPECT_EQ(disordered, 0);
    }
    EXPECT_EQ(purged.size(), kept.size());
    EXPECT_EQ(directoryEntries(logDir), Names{"DOWNLOAD.TXT"});
    std::filesystem::remove_all(root);
}

}  // namespace

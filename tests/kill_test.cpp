// Each program killed (SIGKILL) at each of its system calls in turn. A first run
// under strace records the calls; then, for every call of that record, a run is
// killed as it enters that call, so the calls before it have all been made and it
// and every later one never are. After each kill the files a sysop relies on are
// whole: the log old or exactly purged, the download list kept unless the complete
// result is in place, no partial result or answer under its final name; and the
// next run, started on what the killed one left, does its job in full.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using Names = std::vector<std::string>;

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The strace on the PATH, or empty text.
std::string findStrace() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

#if defined(__SANITIZE_ADDRESS__)
// The instrumented binaries make some two hundred calls of their own before the
// program starts, and each of their runs under the tracer is slow; so there every
// call that changes a file or the directory is tried, of the others every few.
constexpr std::size_t startupStride = 12;
constexpr std::size_t otherStride = 3;
#else
constexpr std::size_t startupStride = 1;
constexpr std::size_t otherStride = 1;
#endif

// Calls after which the files can stand otherwise than before them.
bool changesFiles(const std::string& call) {
    static const char* const names[] = {"write",  "pwrite64", "writev", "openat",   "open",   "creat",
                                        "rename", "renameat", "renameat2", "unlink", "unlinkat", "link",
                                        "linkat", "ftruncate", "fsync",  "fdatasync", "close", "exit_group"};
    return std::find(std::begin(names), std::end(names), call) != std::end(names);
}

// One system call of the recorded run: its name and which call of that name it was,
// which is how strace is told where to deliver the kill.
struct TracedCall {
    std::string name;
    int occurrence;
    bool programStarted;  // at or after the first call that names one of the program's files
    bool holdBegun;       // at or after the first hold of the log's writers
};

// What one program's kill runs came to, for the figures.
struct KillTally {
    int traced = 0;      // calls of the recorded runs
    int tried = 0;       // kill points tried
    int killed = 0;      // runs that the kill ended
    int completed = 0;   // runs that made no call at the kill point and finished
    std::map<std::string, int> left;  // what the killed runs left, counted by kind
};

// One way to run one program, with what must hold after a kill.
struct KillScenario {
    const char* name;
    std::string binary;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string marker;  // a name that the program's first own call mentions
    std::function<void(const std::string& dir)> prepare;
    // After a run that was killed (or, rarely, finished): checks the files, then
    // runs the program again as the next run would and checks its result.
    std::function<void(const std::string& dir, KillTally& tally)> checkAndRecover;
    // A host beside the run: it opens the log, waits a while with it open, writes
    // one record and closes it, again and again until the run has ended.
    bool hostWriter = false;
};

// The host beside a killed run, and what it wrote.
struct HostWriter {
    struct Shared {
        volatile int stop;
        volatile int written;  // records written in full
    };
    Shared* shared = nullptr;
    pid_t pid = -1;

    static std::string record(int n) {
        return std::string("x") + (n % 2 == 0 ? "U" : "D") + "w,HOST WRITER " + std::to_string(n) +
               ",07-03-1996,10:16,LATE" + std::to_string(n) + ".ZIP,abc,end\r\n";
    }
    void start(const std::string& logPath) {
        shared = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        shared->stop = 0;
        shared->written = 0;
        std::fflush(stdout);
        pid = fork();
        if (pid != 0) return;
        for (int n = 0; !shared->stop; ++n) {
            int fd = open(logPath.c_str(), O_WRONLY | O_APPEND);  // waits while the purge holds writers off
            if (fd < 0) _exit(1);
            usleep(15000);  // a slow host: the write comes well after the open
            std::string line = record(n);
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
            close(fd);
            shared->written = n + 1;
            usleep(5000);
        }
        _exit(0);
    }
    // Stops the host after its record in progress; returns how many it wrote.
    int stop() {
        shared->stop = 1;
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        int written = shared->written;
        munmap(shared, sizeof(Shared));
        return written;
    }
};

// The host's records in the log once each: read from the counts kept for the check.
int hostRecordsWritten = 0;

class KillEveryCall : public ::testing::Test {
protected:
    void SetUp() override {
        strace = findStrace();
        if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
        // A system that refuses tracing (a container without ptrace) cannot run these.
        ChildResult probe = runProgram(strace, {"-f", "-qq", "-o", "/dev/null", "--", "/bin/true"}, "/");
        if (probe.exitCode != 0) GTEST_SKIP() << "strace cannot trace here (exit code " << probe.exitCode << ")";
        traceDir = makeTempDir();
    }
    void TearDown() override {
        if (!traceDir.empty()) std::filesystem::remove_all(traceDir);
    }

    std::vector<std::string> straceArgs(const KillScenario& s, const std::vector<std::string>& options) const {
        std::vector<std::string> args = {"-f", "-qq"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.push_back(s.binary);
        args.insert(args.end(), s.args.begin(), s.args.end());
        return args;
    }

    // Runs the scenario once under strace and reads back its calls in order.
    std::vector<TracedCall> recordCalls(const KillScenario& s) const {
        std::string dir = makeTempDir();
        s.prepare(dir);
        std::string traceFile = traceDir + "/trace";
        ChildResult r = runProgram(strace, straceArgs(s, {"-o", traceFile}), dir, "", s.env);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::filesystem::remove_all(dir);
        std::vector<TracedCall> calls;
        std::map<std::string, int> seen;
        bool started = false, held = false;
        std::ifstream trace(traceFile);
        std::string line;
        // Lines are "PID name(arguments) = result"; signals and the exit are not calls.
        static const std::regex callLine("^\\d+ +([a-z0-9_]+)\\(.*");
        while (std::getline(trace, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, callLine)) continue;
            std::string name = m[1].str();
            // The execve that starts the program is the tracer's, and names the
            // program's files in its arguments; the programs start nothing.
            if (name == "execve") continue;
            if (line.find(s.marker) != std::string::npos) started = true;
            if (line.find("F_SETLEASE") != std::string::npos) held = true;
            calls.push_back({name, ++seen[name], started, held});
        }
        return calls;
    }

    // Kills a fresh run of the scenario at each recorded call in turn.
    void killAtEveryCall(const KillScenario& s, KillTally& tally) const {
        SCOPED_TRACE(s.name);
        std::vector<TracedCall> calls = recordCalls(s);
        ASSERT_GT(calls.size(), 10u);
        ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const TracedCall& c) { return c.programStarted; }))
            << "no call names " << s.marker;
        tally.traced += static_cast<int>(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const TracedCall& call = calls[i];
            if (!call.programStarted && i % startupStride != 0) continue;
            if (call.programStarted && !changesFiles(call.name) && i % otherStride != 0) continue;
            // With the host writing, the calls that matter are those from the first
            // hold of the writers on that change the files or take and let go a hold.
            if (s.hostWriter && (!call.holdBegun || !(changesFiles(call.name) || call.name == "fcntl"))) continue;
            SCOPED_TRACE("killed at call " + std::to_string(i + 1) + " of " + std::to_string(calls.size()) + ": " +
                         call.name + " #" + std::to_string(call.occurrence));
            std::string dir = makeTempDir();
            s.prepare(dir);
            std::string inject = "inject=" + call.name + ":signal=KILL:when=" + std::to_string(call.occurrence);
            HostWriter host;
            if (s.hostWriter) host.start(dir + "/DOWNLOAD.TXT");
            ChildResult r = runProgram(strace, straceArgs(s, {"-o", "/dev/null", "-e", inject}), dir, "", s.env);
            if (s.hostWriter) {
                hostRecordsWritten = host.stop();
                tally.left["host records written"] += hostRecordsWritten;
            }
            ++tally.tried;
            if (r.exitCode == 128 + SIGKILL) {
                ++tally.killed;
            } else {
                // The run took another road than the recorded one and never reached
                // this call: it must then have finished like any complete run.
                ++tally.completed;
                EXPECT_EQ(r.exitCode, 0) << r.output;
            }
            s.checkAndRecover(dir, tally);
            if (::testing::Test::HasFailure()) return;  // one kill point's report is enough
            std::filesystem::remove_all(dir);
        }
    }

    static void report(const char* program, const KillTally& t) {
        std::cout << "[ kills    ] " << program << ": " << t.tried << " kill points (of " << t.traced
                  << " calls traced), " << t.killed << " killed, " << t.completed << " finished before the point";
        for (const auto& [what, n] : t.left) std::cout << "; " << what << " x" << n;
        std::cout << "\n";
        ::testing::Test::RecordProperty(std::string(program) + "_kill_points", t.tried);
    }

    std::string strace;
    std::string traceDir;
};

// Leftover temporary files of an output, named "<target>.<pid>-<n>.tmp": each holds
// a first part of the output. Returns their names.
Names temporariesOf(const std::string& dir, const std::string& target, const std::string& output) {
    Names temps;
    const std::regex tempName(std::regex_replace(target, std::regex("[.$]"), "\\$&") + "\\.\\d+-\\d+\\.tmp");
    for (const std::string& n : directoryEntries(dir)) {
        if (!std::regex_match(n, tempName)) continue;
        temps.push_back(n);
        EXPECT_TRUE(startsWith(output, readFileBytes(dir + "/" + n))) << n << " is not a first part of the output";
    }
    return temps;
}

// After the next run: each leftover temporary file is either gone or untouched.
void countTemporariesAfterNextRun(const std::string& dir, const Names& temps, const std::map<std::string, std::string>& before,
                                  KillTally& tally) {
    for (const std::string& n : temps) {
        if (!fileExists(dir + "/" + n)) {
            ++tally.left["temporary file removed by the next run"];
            continue;
        }
        EXPECT_EQ(readFileBytes(dir + "/" + n), before.at(n)) << n;
        ++tally.left["temporary file ignored by the next run"];
    }
}

// logpurge: a log of about 200 KB, so that reading it and writing the kept lines
// take several calls each; or, as an interrupted purge of an older tool leaves it,
// the work file alone.
std::string purgeLog(std::string& kept) {
    std::string log;
    for (int i = 0; i < 3000; ++i) {
        std::string line = std::string("x") + (i % 3 == 2 ? "D" : "U") + "x,CALLER " + std::to_string(i) +
                           ",07-03-1996,10:15,FILE" + std::to_string(i) + ".ZIP,abc," + std::string(i % 23, 'e');
        log += line + "\r\n";
        if (i % 3 != 2) kept += line + "\r\n";
    }
    return log;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

KillScenario logpurgeScenario(bool workFileOnly, bool hostWriter = false) {
    static std::string kept;
    static const std::string log = purgeLog(kept);
    KillScenario s;
    s.name = hostWriter ? "logpurge with a slow host writing" : workFileOnly ? "logpurge from a work file without a log" : "logpurge";
    s.binary = LOGPURGE_BIN;
    s.marker = "DOWNLOAD";
    s.hostWriter = hostWriter;
    s.prepare = [workFileOnly](const std::string& dir) {
        writeFileBytes(dir + (workFileOnly ? "/DOWNLOAD.TVK" : "/DOWNLOAD.TXT"), log);
    };
    s.checkAndRecover = [workFileOnly, hostWriter](const std::string& dir, KillTally& tally) {
        const std::string logPath = dir + "/DOWNLOAD.TXT", workPath = dir + "/DOWNLOAD.TVK", oldPath = dir + "/DOWNLOAD.TVO";
        // What the host wrote: its upload records, each once, after the kept lines.
        std::string hostKept;
        for (int n = 0; hostWriter && n < hostRecordsWritten; n += 2) hostKept += HostWriter::record(n);
        for (const std::string& n : directoryEntries(dir)) {
            EXPECT_TRUE(n == "DOWNLOAD.TXT" || n == "DOWNLOAD.TVK" || n == "DOWNLOAD.TVO") << "left behind: " << n;
        }
        if (!fileExists(logPath)) {
            // Only a work file that was the only copy, not yet given back its name.
            EXPECT_TRUE(workFileOnly);
            EXPECT_EQ(readFileBytes(workPath), log);
            ++tally.left["work file still the only copy"];
        } else if (!hostWriter) {
            std::string now = readFileBytes(logPath);
            EXPECT_TRUE(now == log || now == kept) << "the log is neither whole nor purged: " << now.size() << " bytes";
            ++tally.left[now == log ? "log whole" : "log purged"];
            if (fileExists(workPath)) {
                EXPECT_TRUE(startsWith(kept, readFileBytes(workPath))) << "the work file is not a first part of the kept lines";
                ++tally.left["partial work file beside the log"];
            }
            if (fileExists(oldPath)) {
                // The old log's second name: the log itself, or the old log beside the purged one.
                EXPECT_EQ(readFileBytes(oldPath), log);
                ++tally.left[now == log ? "second name of the log" : "old log under its second name"];
            }
        } else {
            ++tally.left[fileExists(oldPath) ? "old log under its second name, host writing" : "log, host writing"];
        }
        ChildResult next = runProgram(LOGPURGE_BIN, {}, dir);
        EXPECT_EQ(next.exitCode, 0) << next.output;
        if (!hostWriter) {
            EXPECT_EQ(readFileBytes(logPath), kept);
        } else {
            // Every host record once; a record taken in from the old log by the next run
            // may follow one the host wrote to the new log meanwhile.
            std::string now = readFileBytes(logPath);
            EXPECT_TRUE(startsWith(now, kept)) << "the kept lines are not all there";
            EXPECT_EQ(sortedLines(now.substr(std::min(now.size(), kept.size()))), sortedLines(hostKept));
        }
        EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
    };
    return s;
}

// dlcredit: a node directory with the download list (and perhaps an older result),
// the settings in cfg/ and a log in log/ that names every listed file's uploader
// and holds today's downloads of the caller. The downloads are logged for today and
// tomorrow with the same tail, so a run that starts after midnight finds the same.
struct CreditFixture {
    static std::string dateKey(std::time_t t) {
        char key[16];
        std::strftime(key, sizeof key, "%m-%d-%Y", std::localtime(&t));
        return key;
    }
    CreditFixture() {
        std::time_t now = std::time(nullptr);
        Names listLines = {"JOHN", "8"}, logLines, resultLines;
        for (int i = 1; i <= 8; ++i) {
            std::string file = "FILE" + std::to_string(i) + ".ZIP", points = std::to_string(i * 10);
            listLines.insert(listLines.end(), {file, points});
            logLines.push_back("xUx,UPLOADER NUMBER " + std::to_string(i) + ",01-15-1996,09:00," + file + ",abc,end");
            if (i == 5) continue;  // not downloaded: no group
            for (std::time_t day : {now, now + 24 * 60 * 60}) {
                logLines.push_back("xDx,JOHN," + dateKey(day) + ",10:15," + file + ",abc,T" + std::to_string(i));
            }
            resultLines.insert(resultLines.end(), {file, points, "T" + std::to_string(i),
                                                   "UPLOADER NUMBER " + std::to_string(i), std::to_string(i * 5)});
        }
        list = crlf(listLines);
        log = crlf(logLines);
        result = crlf(resultLines);
    }
    std::string list, log, result;
    const std::string olderResult = "OLD.ZIP\r\n1\r\nOK\r\nMARY\r\n1\r\n";
};

KillScenario dlcreditScenario(bool withOlderResult) {
    static const CreditFixture fx;
    KillScenario s;
    s.name = withOlderResult ? "dlcredit over an older result" : "dlcredit, first run";
    s.binary = DLCREDIT_BIN;
    s.args = {"cfg"};
    s.marker = "tarvek";
    s.prepare = [withOlderResult](const std::string& dir) {
        mkdir((dir + "/cfg").c_str(), 0755);
        mkdir((dir + "/log").c_str(), 0755);
        writeFileBytes(dir + "/cfg/tarvek.cfg", crlf({dir + "/log", "two", "three", "four", "50"}));
        writeFileBytes(dir + "/log/DOWNLOAD.TXT", fx.log);
        writeFileBytes(dir + "/dlinfo.tvk", fx.list);
        if (withOlderResult) writeFileBytes(dir + "/tarvek.$$$", fx.olderResult);
    };
    s.checkAndRecover = [withOlderResult](const std::string& dir, KillTally& tally) {
        const std::string listPath = dir + "/dlinfo.tvk", resultPath = dir + "/tarvek.$$$";
        EXPECT_EQ(readFileBytes(dir + "/log/DOWNLOAD.TXT"), fx.log);
        EXPECT_EQ(directoryEntries(dir + "/log"), Names{"DOWNLOAD.TXT"});
        EXPECT_EQ(directoryEntries(dir + "/cfg"), Names{"tarvek.cfg"});
        Names temps = temporariesOf(dir, "tarvek.$$$", fx.result);
        for (const std::string& n : directoryEntries(dir)) {
            bool known = n == "cfg" || n == "log" || n == "dlinfo.tvk" || n == "tarvek.$$$" ||
                         std::find(temps.begin(), temps.end(), n) != temps.end();
            EXPECT_TRUE(known) << "left behind: " << n;
        }
        const bool listKept = fileExists(listPath);
        if (listKept) {
            EXPECT_EQ(readFileBytes(listPath), fx.list);
        }
        if (fileExists(resultPath)) {
            std::string result = readFileBytes(resultPath);
            // Only the complete new result, or the older one before it was removed.
            bool older = withOlderResult && result == fx.olderResult;
            EXPECT_TRUE(result == fx.result || older) << "a partial result under its final name: " << result;
            if (older) {
                EXPECT_TRUE(listKept);
            }
            ++tally.left[older ? "older result not yet removed" : listKept ? "complete result, list kept" : "run complete"];
        } else {
            EXPECT_TRUE(listKept) << "the list is gone without its result";
            ++tally.left["no result, list kept"];
        }
        tally.left["temporary file left by the kill"] += static_cast<int>(temps.size());
        if (!listKept) return;  // the run had finished its job: nothing for a next run
        std::map<std::string, std::string> before;
        for (const std::string& n : temps) before[n] = readFileBytes(dir + "/" + n);
        ChildResult next = runProgram(DLCREDIT_BIN, {"cfg"}, dir);
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(readFileBytes(resultPath), fx.result);
        EXPECT_FALSE(fileExists(listPath));
        countTemporariesAfterNextRun(dir, temps, before, tally);
    };
    return s;
}

// ulcheck: an upload to measure and an older answer for another file.
KillScenario ulcheckScenario() {
    static const std::string upload(5000, 'u');
    static const std::string olderAnswer = "!C:\\OTHER\\uploads.ppe 123456789\r\n";
    static const std::string answer = "!C:\\ADDON\\uploads.ppe 5000\r\n";
    KillScenario s;
    s.name = "ulcheck";
    s.binary = ULCHECK_BIN;
    s.args = {"C:\\ADDON", "upload.zip"};
    s.marker = "upload.zip";
    s.prepare = [](const std::string& dir) {
        writeFileBytes(dir + "/upload.zip", upload);
        writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
    };
    s.checkAndRecover = [](const std::string& dir, KillTally& tally) {
        const std::string answerPath = dir + "/PCBPASS.TXT";
        EXPECT_EQ(readFileBytes(dir + "/upload.zip"), upload);
        Names temps = temporariesOf(dir, "PCBPASS.TXT", answer);
        for (const std::string& n : directoryEntries(dir)) {
            bool known = n == "upload.zip" || n == "PCBPASS.TXT" || std::find(temps.begin(), temps.end(), n) != temps.end();
            EXPECT_TRUE(known) << "left behind: " << n;
        }
        if (fileExists(answerPath)) {
            std::string now = readFileBytes(answerPath);
            EXPECT_TRUE(now == answer || now == olderAnswer) << "a partial answer under its final name: " << now;
            ++tally.left[now == answer ? "new answer" : "older answer"];
        } else {
            ++tally.left["no answer"];
        }
        tally.left["temporary file left by the kill"] += static_cast<int>(temps.size());
        std::map<std::string, std::string> before;
        for (const std::string& n : temps) before[n] = readFileBytes(dir + "/" + n);
        ChildResult next = runProgram(ULCHECK_BIN, {"C:\\ADDON", "upload.zip"}, dir);
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(readFileBytes(answerPath), answer);
        countTemporariesAfterNextRun(dir, temps, before, tally);
    };
    return s;
}

TEST_F(KillEveryCall, LogpurgeLeavesTheLogWholeOrPurged) {
    KillTally tally;
    killAtEveryCall(logpurgeScenario(false), tally);
    killAtEveryCall(logpurgeScenario(true), tally);
    killAtEveryCall(logpurgeScenario(false, true), tally);
    report("logpurge", tally);
}

TEST_F(KillEveryCall, DlcreditKeepsTheListUntilItsResultIsInPlace) {
    KillTally tally;
    killAtEveryCall(dlcreditScenario(true), tally);
    killAtEveryCall(dlcreditScenario(false), tally);
    report("dlcredit", tally);
}

TEST_F(KillEveryCall, UlcheckNeverLeavesAPartialAnswer) {
    KillTally tally;
    killAtEveryCall(ulcheckScenario(), tally);
    report("ulcheck", tally);
}

}  // namespace

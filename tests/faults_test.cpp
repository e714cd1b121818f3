// Every operating-system call of a representative run of each program, failed in
// turn with each kind of failure that matters: a missing file, a refused access, a
// full disk (as an error and as a write that takes no byte) and a device fault.
// Each time the run either stops with that failure's code and a well-formed stop
// message, or passes the failure and finishes with a correct result; and the files
// a sysop relies on are never lost or left half made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dlcredit.h"
#include "logpurge.h"
#include "ulcheck.h"
#include "testsupport.h"

namespace {

using Names = std::vector<std::string>;

// One kind of failure given to the failed call.
struct FaultKind {
    const char* name;
    uint16_t code;        // what the failed call returns
    bool shortWrite;      // a write reports success with no byte written
    uint16_t stopCode;    // the code the run must stop with
    bool afterWork = false;         // the call does its work, then fails
    const char* services = nullptr;  // the services this kind is tried on, all when none
};

// A short write given with code 0 makes every other service succeed, so only the
// calls that turn out to be writes count as tries of this kind. A failure after the
// work is what a replacement whose directory cannot be synced, or a close or flush
// whose data went out before the device failed, reports.
const FaultKind faultKinds[] = {
    {"missing file", errFileNotFound, false, errFileNotFound},
    {"access refused", errAccessDenied, false, errAccessDenied},
    {"full disk", errDiskWrite, false, errDiskWrite},
    {"full disk as a short write", 0, true, errDiskWrite, false, "writeFile"},
    {"device fault", errGeneralFailure, false, errGeneralFailure},
    {"device fault after the work", errGeneralFailure, false, errGeneralFailure, true,
     "replaceFile closeFile commitFile"},
};

bool triedOn(const FaultKind& kind, const std::string& service) {
    if (kind.services == nullptr) return true;
    std::string list = std::string(" ") + kind.services + " ";
    return list.find(" " + service + " ") != std::string::npos;
}

// How one program's runs ended, for the figures.
struct Tally {
    int tried = 0;
    int stopped = 0;
    int passed = 0;
    int interrupted = 0;
    std::map<std::string, int> passedBy;  // "service (kind)" of the failures a run passed
};

void report(const char* program, const Tally& t) {
    std::cout << "[ faults   ] " << program << ": " << t.tried << " runs with one failed call, " << t.stopped
              << " stopped, " << t.passed << " passed the failure, " << t.interrupted << " interrupted after a call";
    for (const auto& [what, n] : t.passedBy) std::cout << "; " << what << " x" << n;
    std::cout << "\n";
    ::testing::Test::RecordProperty(std::string(program) + "_runs", t.tried);
}

// One scenario of a program: how to lay out its directory, how to run it, and what
// must hold after a complete run and after a stop.
struct Scenario {
    const char* name;
    std::function<void(const std::string& dir)> prepare;
    std::function<void()> run;  // in the child, with the test table in place
    std::function<void(const std::string& dir)> expectComplete;
    std::function<void(const std::string& dir, const std::string& failedService)> expectStopped;
    bool lateWriter = false;  // a host writer waits on the purge's hold and writes late
};

const std::regex stopMessage("Runtime error (\\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

ChildResult runScenario(const Scenario& s, const std::string& dir, int failAt, const FaultKind& kind,
                        int interruptAfter = 0, int interruptSignal = SIGINT) {
    ServiceLog& log = resetServiceLog();
    log.interruptAfter = interruptAfter;
    log.interruptSignal = interruptSignal;
    log.failAt = failAt;
    log.failCode = kind.code;
    log.failAsShortWrite = kind.shortWrite;
    log.failAfterWork = kind.afterWork;
    log.fakeDate = true;
    log.date = DosDate{1996, 7, 3};
    log.lateWriter = s.lateWriter;
    ChildResult result = runInChild(
        [&] {
            installTestServices();
            s.run();
        },
        dir);
    waitForLateWriter();
    return result;
}

// Counts the calls of a fault-free run, then fails each of them in turn with each
// kind of failure.
void failEveryCall(const Scenario& s, Tally& tally) {
    SCOPED_TRACE(s.name);
    const FaultKind none{"none", 0, false, 0};
    std::string clean = makeTempDir();
    s.prepare(clean);
    ChildResult r = runScenario(s, clean, 0, none);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.output, "");
    s.expectComplete(clean);
    const int calls = serviceLog().calls;
    ASSERT_GT(calls, 5);
    // With a late writer, the calls before it starts go as in the run without one.
    const int first = s.lateWriter ? serviceLog().lateWriterCall : 1;
    ASSERT_GT(first, 0);

    for (const FaultKind& kind : faultKinds) {
        for (int n = first; n <= calls; ++n) {
            std::string dir = makeTempDir();
            s.prepare(dir);
            r = runScenario(s, dir, n, kind);
            const std::string service = serviceLog().failedService;
            if (!triedOn(kind, service)) continue;
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(n) + " of " + std::to_string(calls) +
                         ": " + service);
            ++tally.tried;
            if (r.exitCode == 0) {
                ++tally.passed;
                ++tally.passedBy[service + " (" + kind.name + ")"];
                EXPECT_EQ(r.output, "");
                s.expectComplete(dir);
                continue;
            }
            ++tally.stopped;
            EXPECT_EQ(r.exitCode, kind.stopCode) << r.output;
            std::smatch m;
            EXPECT_TRUE(std::regex_match(r.output, m, stopMessage)) << r.output;
            if (m.size() == 2) {
                EXPECT_EQ(std::stoi(m[1].str()), kind.stopCode);
            }
            s.expectStopped(dir, service);
        }
    }

    // A console interrupt, or a request to end the run (SIGTERM, SIGHUP, SIGQUIT in
    // turn), after each call in turn: the run ends with 255 or 128 plus the signal's
    // number and no message, leaving what a stop leaves, or, when the signal comes
    // after the work is in place, ends normally.
#ifdef _WIN32
    static const int signals[] = {SIGINT};  // Windows' console events are all the console interrupt
#else
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif
    constexpr int signalCount = sizeof signals / sizeof signals[0];
    for (int n = first; n <= calls; ++n) {
        std::string dir = makeTempDir();
        s.prepare(dir);
        const int signalNumber = signals[n % signalCount];
        r = runScenario(s, dir, 0, none, n, signalNumber);
        const std::string service = serviceLog().interruptedService;
        SCOPED_TRACE("interrupt after call " + std::to_string(n) + " of " + std::to_string(calls) + ": " + service);
        ++tally.interrupted;
        EXPECT_EQ(r.output, "");
        if (r.exitCode == 0) {
            ++tally.passedBy[service + " (interrupt after)"];
            s.expectComplete(dir);
            continue;
        }
        EXPECT_EQ(r.exitCode, signalNumber == SIGINT ? 255 : 128 + signalNumber);
        s.expectStopped(dir, service);
    }
}

// dlcredit: a node with the download list and perhaps an older result, the settings
// in cfg/ and a log in log/ long enough to take several reads, with a result of
// several groups that takes several writes.
struct DlcreditLayout {
    static Names listLines() {
        Names lines = {"JOHN", "6"};
        for (int i = 1; i <= 6; ++i) {
            lines.push_back("FILE" + std::to_string(i) + ".ZIP");
            lines.push_back(std::to_string(i * 10));
        }
        return lines;
    }
    static std::string log() {
        Names lines;
        for (int i = 1; i <= 6; ++i) {
            std::string file = "FILE" + std::to_string(i) + ".ZIP";
            lines.push_back("xUx,UPLOADER NUMBER " + std::to_string(i) + ",01-15-1996,09:00," + file + ",abc,end");
            lines.push_back("xDx,SOMEONE ELSE,07-03-1996,10:00," + file + ",abc,NO");
            if (i != 4) lines.push_back("xDx,JOHN,07-03-1996,10:15," + file + ",abc,T" + std::to_string(i) + "OK");
        }
        return crlf(lines);
    }
    static std::string result() {
        Names lines;
        for (int i = 1; i <= 6; ++i) {
            if (i == 4) continue;
            lines.push_back("FILE" + std::to_string(i) + ".ZIP");
            lines.push_back(std::to_string(i * 10));
            // Appended, not "T" + std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
            // about a literal added in front of a temporary string.
            std::string tag = "T";
            tag += std::to_string(i);
            tag += "OK";
            lines.push_back(tag);
            lines.push_back("UPLOADER NUMBER " + std::to_string(i));
            lines.push_back(std::to_string(i * 10 / 2));
        }
        return crlf(lines);
    }
    static std::string settings(const std::string& dir) { return crlf({dir + "/log", "two", "three", "four", "50"}); }
};

const std::string olderResult = "OLD.ZIP\r\n1\r\nOK\r\nMARY\r\n1\r\n";

Scenario dlcreditScenario(bool withOlderResult) {
    auto prepare = [withOlderResult](const std::string& dir) {
        mkdir((dir + "/cfg").c_str(), 0755);
        mkdir((dir + "/log").c_str(), 0755);
        writeFileBytes(dir + "/cfg/tarvek.cfg", DlcreditLayout::settings(dir));
        writeFileBytes(dir + "/log/DOWNLOAD.TXT", DlcreditLayout::log());
        writeFileBytes(dir + "/dlinfo.tvk", crlf(DlcreditLayout::listLines()));
        if (withOlderResult) writeFileBytes(dir + "/tarvek.$$$", olderResult);
    };
    auto run = [] {
        static char name[] = "dlcredit";
        static char cfg[] = "cfg";
        char* argv[] = {name, cfg, nullptr};
        setChildArguments(2, argv);
        runDlcredit(2, argv);
    };
    auto expectUntouchedInputs = [](const std::string& dir) {
        EXPECT_EQ(readFileBytes(dir + "/log/DOWNLOAD.TXT"), DlcreditLayout::log());
        EXPECT_EQ(directoryEntries(dir + "/log"), Names{"DOWNLOAD.TXT"});
        EXPECT_EQ(directoryEntries(dir + "/cfg"), Names{"tarvek.cfg"});
    };
    auto expectComplete = [expectUntouchedInputs](const std::string& dir) {
        EXPECT_EQ(readFileBytes(dir + "/tarvek.$$$"), DlcreditLayout::result());
        EXPECT_EQ(directoryEntries(dir), (Names{"cfg", "log", "tarvek.$$$"}));
        expectUntouchedInputs(dir);
    };
    auto expectStopped = [expectComplete, expectUntouchedInputs](const std::string& dir,
                                                                  const std::string& failedService) {
        // A stop after the erasure, which could not be made durable, leaves the
        // complete result in place.
        if (failedService == "commitDirectory") return expectComplete(dir);
        EXPECT_EQ(readFileBytes(dir + "/dlinfo.tvk"), crlf(DlcreditLayout::listLines()));
        // The only result a stop may leave is an older one that could not be removed.
        if (fileExists(dir + "/tarvek.$$$")) {
            EXPECT_EQ(failedService, "deleteFile");
            EXPECT_EQ(readFileBytes(dir + "/tarvek.$$$"), olderResult);
            EXPECT_EQ(directoryEntries(dir), (Names{"cfg", "dlinfo.tvk", "log", "tarvek.$$$"}));
        } else {
            EXPECT_EQ(directoryEntries(dir), (Names{"cfg", "dlinfo.tvk", "log"}));
        }
        expectUntouchedInputs(dir);
    };
    return {withOlderResult ? "dlcredit over an older result" : "dlcredit, first run", prepare, run, expectComplete,
            expectStopped};
}

// ulcheck: an upload to measure and an older answer for another file.
const std::string upload(700, 'u');
const std::string olderAnswer = "!C:\\OTHER\\uploads.ppe 123456789\r\n";

Scenario ulcheckScenario() {
    auto prepare = [](const std::string& dir) {
        writeFileBytes(dir + "/upload.zip", upload);
        writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
    };
    auto run = [] {
        static char name[] = "ulcheck", scriptDir[] = "C:\\ADDON", file[] = "upload.zip";
        char* argv[] = {name, scriptDir, file, nullptr};
        setChildArguments(3, argv);
        runUlcheck(3, argv);
    };
    auto expectComplete = [](const std::string& dir) {
        EXPECT_EQ(readFileBytes(dir + "/PCBPASS.TXT"), "!C:\\ADDON\\uploads.ppe 700\r\n");
        EXPECT_EQ(readFileBytes(dir + "/upload.zip"), upload);
        EXPECT_EQ(directoryEntries(dir), (Names{"PCBPASS.TXT", "upload.zip"}));
    };
    auto expectStopped = [](const std::string& dir, const std::string&) {
        EXPECT_EQ(readFileBytes(dir + "/upload.zip"), upload);
        EXPECT_EQ(directoryEntries(dir), Names{"upload.zip"});
    };
    return {"ulcheck", prepare, run, expectComplete, expectStopped};
}

// logpurge: a log of several buffers of mixed records; or, as a run that ended
// between erasing the log and renaming the work file leaves it, a work file alone.
std::string purgeLog() {
    Names lines;
    for (int i = 0; i < 24; ++i) {
        lines.push_back(std::string("x") + (i % 3 == 0 ? "U" : "D") + "x,CALLER " + std::to_string(i) +
                        ",07-03-1996,10:15,FILE" + std::to_string(i) + ".ZIP,abc,end");
    }
    return crlf(lines);
}

std::string purgedLog() {
    Names lines;
    for (int i = 0; i < 24; i += 3) {
        lines.push_back("xUx,CALLER " + std::to_string(i) + ",07-03-1996,10:15,FILE" + std::to_string(i) +
                        ".ZIP,abc,end");
    }
    return crlf(lines);
}

// With the late writer, the log holds its record too once the purge is complete,
// and a stopped run leaves it either in the log or in the old log under its second
// name, DOWNLOAD.TVO, which the next run takes in.
Scenario logpurgeScenario(bool workFileOnly, bool lateWriter = false) {
    auto prepare = [workFileOnly](const std::string& dir) {
        writeFileBytes(dir + (workFileOnly ? "/DOWNLOAD.TVK" : "/DOWNLOAD.TXT"), purgeLog());
    };
    auto run = [] {
        static char name[] = "logpurge";
        char* argv[] = {name, nullptr};
        setChildArguments(1, argv);
        runLogpurge(1, argv);
    };
    auto late = [] { return serviceLog().lateWriterStarted ? std::string(lateRecord) : std::string(); };
    auto expectComplete = [late](const std::string& dir) {
        EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgedLog() + late());
        EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
    };
    auto expectStopped = [workFileOnly, late](const std::string& dir, const std::string&) {
        // A work file that is the only copy of the log stays until it can become the log.
        if (workFileOnly && !fileExists(dir + "/DOWNLOAD.TXT")) {
            EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TVK"), purgeLog());
            EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TVK"});
            return;
        }
        const std::string record = late();
        std::string log = readFileBytes(dir + "/DOWNLOAD.TXT");
        if (fileExists(dir + "/DOWNLOAD.TVO")) {
            // Stopped after the replacement: the old log keeps its second name.
            std::string old = readFileBytes(dir + "/DOWNLOAD.TVO");
            EXPECT_TRUE(log == purgedLog() || log == purgedLog() + record) << log;
            EXPECT_TRUE(old == purgeLog() || old == purgeLog() + record) << old;
            EXPECT_EQ(directoryEntries(dir), (Names{"DOWNLOAD.TVO", "DOWNLOAD.TXT"}));
        } else {
            EXPECT_TRUE(log == purgeLog() + record || log == purgedLog() + record) << log;
            EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
        }
        // The next run, with nothing failing, ends with every record once (looked at
        // where there is a record or a second name to take in).
        if (record.empty() && !fileExists(dir + "/DOWNLOAD.TVO")) return;
        ChildResult next = runInChild([] {
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        }, dir);
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgedLog() + record);
        EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
    };
    Scenario s{workFileOnly ? "logpurge from a work file without a log" : "logpurge", prepare, run, expectComplete,
               expectStopped};
    s.name = lateWriter ? "logpurge with a host writing late" : s.name;
    s.lateWriter = lateWriter;
    return s;
}

TEST(FaultsAtEveryCall, Dlcredit) {
    Tally tally;
    failEveryCall(dlcreditScenario(true), tally);
    failEveryCall(dlcreditScenario(false), tally);
    report("dlcredit", tally);
}

TEST(FaultsAtEveryCall, Ulcheck) {
    Tally tally;
    failEveryCall(ulcheckScenario(), tally);
    report("ulcheck", tally);
}

TEST(FaultsAtEveryCall, Logpurge) {
    Tally tally;
    failEveryCall(logpurgeScenario(false), tally);
    failEveryCall(logpurgeScenario(true), tally);
#ifndef _WIN32  // the late writer waits on a hold of writers, which Windows has not
    failEveryCall(logpurgeScenario(false, true), tally);
#endif
    report("logpurge", tally);
}

}  // namespace

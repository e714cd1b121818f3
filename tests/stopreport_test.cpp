// What a stop tells the sysop: standard output keeps the exact message the host
// reads, and standard error gets one line in plain words naming the program, what
// failed, the file, where its name leads on this machine, the reason and the code.
// Also --help and --version, which answer on standard output and touch no file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <regex>
#include <string>
#include <vector>

#include "dlcredit.h"
#include "logpurge.h"
#include "testsupport.h"
#include "ulcheck.h"

namespace {

using Lines = std::vector<std::string>;

// The code is three digits, so stop 2 must print as 002. The tests use regex_match, which takes
// the whole output, so a second message or a bare line feed fails. The address may be any two
// groups of four capital hexadecimal digits.
const std::regex stopMessage("Runtime error \\d{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

// A node directory with a settings directory cfg/ and a log directory log/, for
// runs of the built programs.
struct Installation {
    Installation() {
        mkdir((node + "/cfg").c_str(), 0755);
        mkdir((node + "/log").c_str(), 0755);
        writeFileBytes(node + "/cfg/tarvek.cfg", crlf({node + "/log", "two", "three", "four", "50"}));
        writeFileBytes(node + "/log/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
        writeFileBytes(node + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
    }
    // Runs with the node directory as the current one, so relative names such as cfg and
    // dlinfo.tvk lead into this installation and the messages can be checked against its path.
    ChildResult run(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) const {
        return runProgram(binary, args, node, "", env);
    }
    // Although declared last, this is set before the constructor's body runs, since default member
    // initializers come first; the body relies on that to build its paths.
    std::string node = makeTempDir();
};

// The names as Linux describes them (the Win32 table's tests have Windows' own).
#ifndef _WIN32
TEST(StopReport, EachKindOfStopIsToldInPlainWords) {
    // One stop: prepare spoils a fresh installation in a single way, then the program runs with
    // args. The code is the exit status, and the same number closes the line in errors as "(stop
    // N)".
    struct Case {
        const char* name;
        std::function<void(Installation&)> prepare;
        const char* binary;
        std::vector<std::string> args;
        int code;
        std::string errors;  // a pattern of the whole line; NODE stands for the node directory
    };
    // Backslashes in the patterns are escaped twice, for C++ and for the regular expression, so
    // four in the source match one in the message. The three limit rows sit just past their
    // bounds: 51 files against 50, 54 characters against 53, and 52 against 51. The row with 51
    // files gives no file entries at all, so it also requires the count to be refused before any
    // entry is read.
    const std::vector<Case> cases = {
        {"a missing file", [](Installation& i) { unlink((i.node + "/dlinfo.tvk").c_str()); }, DLCREDIT_BIN, {"cfg"}, 2,
         "dlcredit: cannot open the download list dlinfo.tvk \\(NODE/dlinfo.tvk\\): no such file \\(stop 2\\)"},
        {"a missing directory", [](Installation&) {}, DLCREDIT_BIN, {"nodir"}, 3,
         "dlcredit: cannot open the settings file nodir\\\\tarvek.cfg \\(NODE/nodir does not exist\\): path not "
         "found \\(stop 3\\)"},
        {"a drive without its mapping", [](Installation&) {}, ULCHECK_BIN, {"C:\\CREDIT", "Q:\\IN\\GAME.ZIP"}, 3,
         "ulcheck: cannot open the upload Q:\\\\IN\\\\GAME.ZIP \\(drive Q: is not mapped: BBS_DRIVE_Q is not set\\): "
         "path not found \\(stop 3\\)"},
        {"a directory as the upload", [](Installation& i) { mkdir((i.node + "/DIR").c_str(), 0755); }, ULCHECK_BIN,
         {"C:\\CREDIT", "DIR"}, 5,
         "ulcheck: cannot open the upload DIR \\(NODE/DIR is a directory, not a file\\): access denied \\(stop 5\\)"},
        {"a bad number", [](Installation& i) { writeFileBytes(i.node + "/dlinfo.tvk", crlf({"JOHN", "two"})); },
         DLCREDIT_BIN, {"cfg"}, 106,
         "dlcredit: cannot read a whole number from the download list dlinfo.tvk \\(NODE/dlinfo.tvk\\): not a whole "
         "number \\(stop 106\\)"},
        {"an arithmetic stop",
         [](Installation& i) {
             // The credit is the points times a percentage (in the soak test, 10 points at rate 50
             // give 5), so 9e9 points at rate 30 would come to 2.7e9, more than a signed 32-bit
             // integer holds. The message must quote both numbers as the files spell them.
             writeFileBytes(i.node + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "9e9"}));
             writeFileBytes(i.node + "/cfg/tarvek.cfg", crlf({i.node + "/log", "", "", "", "30"}));
         },
         DLCREDIT_BIN, {"cfg"}, 207,
         "dlcredit: credit for GAME.ZIP: points \"9e9\" times rate \"30\" is out of range \\(stop 207\\)"},
        {"a limit", [](Installation& i) { writeFileBytes(i.node + "/dlinfo.tvk", crlf({"JOHN", "51"})); },
         DLCREDIT_BIN, {"cfg"}, 201,
         "dlcredit: the download list dlinfo.tvk lists 51 files, more than the 50 it may hold; it is left as it is "
         "\\(stop 201\\)"},
        {"no settings directory", [](Installation&) {}, DLCREDIT_BIN, {}, 2,
         "dlcredit: cannot open the settings file \\\\tarvek\\.cfg \\(/tarvek\\.cfg\\): no such file; no settings "
         "directory was given \\(dlcredit SETTINGS-DIRECTORY\\), so it is looked for at the root \\(stop 2\\)"},
        {"a settings directory split at its blank", [](Installation&) {}, DLCREDIT_BIN, {"my cfg"}, 3,
         "dlcredit: cannot open the settings file my\\\\tarvek\\.cfg \\(NODE/my does not exist\\): path not found; "
         "the command line is split at blanks, as on DOS \\(quotes do not join words\\): name a directory whose "
         "path holds a blank through a drive \\(BBS_DRIVE_X holding the path, or subst on Windows\\), then "
         "X:\\\\ \\(stop 3\\)"},
        {"a settings directory too long", [](Installation&) {}, DLCREDIT_BIN, {std::string(54, 'c')}, 3,
         "dlcredit: the settings directory c{40}\\.\\.\\. has 54 characters, more than the 53 it may have; it is "
         "never cut, since a cut name could open another file \\(stop 3\\)"},
        {"a log directory too long",
         [](Installation& i) { writeFileBytes(i.node + "/cfg/tarvek.cfg", crlf({std::string(52, 'L'), "", "", "", "50"})); },
         DLCREDIT_BIN, {"cfg"}, 3,
         "dlcredit: the log directory on line 1 of the settings file cfg\\\\tarvek\\.cfg has 52 characters, more than "
         "the 51 it may have; it is never cut, since a cut name could open another file \\(stop 3\\)"},
        {"a standard input that is no file", [](Installation&) {}, ULCHECK_BIN, {"C:\\CREDIT"}, 5,
         "ulcheck: the upload on the standard input is no disk file \\(a terminal, a pipe, or a device such as the "
         "null device, as under cron or a service manager\\), so it has no size to answer with: give the uploaded "
         "file as the second argument \\(stop 5\\)"},
        {"nothing to purge", [](Installation&) {}, LOGPURGE_BIN, {}, 2,
         "logpurge: cannot open the transfer log DOWNLOAD.TXT, nor a work file DOWNLOAD.TVK "
         "\\(NODE/DOWNLOAD.TVK\\): no such file \\(stop 2\\)"},
    };
    for (const Case& c : cases) {
        // Each case gets an installation of its own, so what one prepare removes or overwrites
        // cannot change the result of the next.
        Installation installation;
        c.prepare(installation);
        // BBS_DRIVE_Q is passed as empty, and the drive case expects to be told that it is not
        // set, so an empty value has to count as no mapping.
        ChildResult r = installation.run(c.binary, c.args, {"BBS_DRIVE_Q="});
        EXPECT_EQ(r.exitCode, c.code) << c.name;
        EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << c.name << ": " << r.output;
        // Every NODE in the pattern becomes this installation's path, so no other word of a
        // pattern may contain those capitals. The path is then read as part of a regular
        // expression. The added line feed, with a match of the whole text, allows exactly one line
        // on standard error.
        std::string pattern = std::regex_replace(c.errors, std::regex("NODE"), installation.node) + "\n";
        EXPECT_TRUE(std::regex_match(r.errors, std::regex(pattern))) << c.name << ": " << r.errors;
    }
}

// A directory the run may not write is told with the user it refuses: a purge by
// the host's user in a log directory only root may write, and a credit run in such
// a node directory.
TEST(StopReport, ADirectoryThatMayNotBeWrittenIsToldWithItsUser) {
    // Only root can switch to another user here, and root itself would not be refused by the
    // directory modes set below.
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the programs as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    Installation installation;
    const std::string& node = installation.node;
    // The files themselves are opened to everyone, so that only the directories' modes are left to
    // refuse the run and the message has to name a directory.
    chmod((node + "/dlinfo.tvk").c_str(), 0666);
    chmod((node + "/log/DOWNLOAD.TXT").c_str(), 0666);
    // Mode 0555 lets everyone list and enter the directory but nobody create, rename or remove a
    // name in it, which both programs need to do to finish their work.
    chmod((node + "/log").c_str(), 0555);
    chmod(node.c_str(), 0555);
    // Real and effective user and group become 65534, and the supplementary groups are dropped so
    // that none of root's groups can grant access. The patterns accept either "nobody" or "user
    // 65534", since a machine may have no name for that number.
    const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
    // The current directory is part of the case: logpurge works in the log directory and dlcredit
    // in the node directory, and each must name the directory that refused it.
    struct Case {
        const char* binary;
        std::string cwd;
        std::vector<std::string> args;
        std::string errors;  // NODE stands for the node directory
    };
    // The logpurge pattern leaves open which file could not be opened or created and fixes only
    // the reason, the directory, the user and the code; the dlcredit pattern names the result file
    // as well.
    const Case cases[] = {
        {LOGPURGE_BIN, node + "/log", {}, "logpurge: cannot .*: access denied: the directory NODE/log may not be written by "
                                          "(nobody|user 65534) \\(stop 5\\)"},
        {DLCREDIT_BIN, node, {"cfg"}, "dlcredit: cannot create the credit result tarvek\\.\\$\\$\\$ \\(NODE/tarvek\\.\\$\\$\\$\\): "
                                      "access denied: the directory NODE may not be written by (nobody|user 65534) "
                                      "\\(stop 5\\)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = asNobody;
        // setpriv takes its own options first, then the program, then that program's arguments, so
        // the order of these insertions matters.
        args.push_back(c.binary);
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildResult r = runProgram("/usr/bin/setpriv", args, c.cwd);
        EXPECT_EQ(r.exitCode, 5) << c.binary << ": " << r.errors;
        std::string pattern = std::regex_replace(c.errors, std::regex("NODE"), node) + "\n";
        EXPECT_TRUE(std::regex_match(r.errors, std::regex(pattern))) << r.errors;
    }
    // A run that could not create its result must not use up the list either, or the caller's
    // credit could not be worked out again.
    EXPECT_EQ(readFileBytes(node + "/dlinfo.tvk"), crlf({"JOHN", "1", "GAME.ZIP", "10"}));
    chmod(node.c_str(), 0755);
    chmod((node + "/log").c_str(), 0755);
}

// A host's script or a logger that reads the programs' streams through a pipe may
// have gone before a stop is told: the stop still ends the run with its own status
// and leaves the files as a stop leaves them, never dying at the write of its line.
TEST(StopReport, AStopWhoseStreamsHaveNoReaderEndsWithItsOwnStatus) {
    // The codes are those of ordinary stops, a missing path (3) or a missing file (2), so any
    // other status means that the failed write changed how the run ended.
    struct Case {
        const char* binary;
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {{DLCREDIT_BIN, {"nodir"}, 3}, {ULCHECK_BIN, {"C:\\ADDON", "missing.zip"}, 2}, {LOGPURGE_BIN, {}, 2}};
    for (const Case& c : cases) {
        Installation installation;
        // The array holds pointers into the case's own strings, which outlive the call, and ends
        // with the null pointer that execv needs. The casts only satisfy execv's parameter type.
        std::vector<char*> argv = {const_cast<char*>(c.binary)};
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ChildResult r = runInChild(
            [&] {
                // The read end is closed before the program starts, and the write end becomes both
                // output streams. If any process still held the read end, short writes would
                // succeed into the pipe's buffer and the test would prove nothing. The statuses 98
                // and 97 differ from every expected code, so a failed preparation cannot pass for
                // a stop.
                int gone[2];
                if (pipe(gone) != 0) _exit(98);
                close(gone[0]);
                dup2(gone[1], 1);
                dup2(gone[1], 2);
                close(gone[1]);
                // An ignored signal stays ignored across execv, which would hide a program that
                // does not deal with SIGPIPE itself. With the default action such a program dies
                // at its first write, and the check of the status catches it.
                signal(SIGPIPE, SIG_DFL);  // as a shell starts a program, whatever the test runner has
                execv(c.binary, argv.data());
                _exit(97);
            },
            installation.node);
        EXPECT_EQ(r.exitCode, c.code) << c.binary;
        EXPECT_EQ(readFileBytes(installation.node + "/dlinfo.tvk"), crlf({"JOHN", "1", "GAME.ZIP", "10"})) << c.binary;
    }
}

// Every other signal that would end a process outright ends the run in order, as
// SIGTERM does: its status is 128 plus its number, its line names it, and the
// download list is kept for the next run. So does a fault's signal that another
// program sends (the test's own comes from another process).
TEST(StopReport, EveryOtherSignalThatWouldEndTheProcessEndsTheRunInOrder) {
    // The second field is the exact wording expected in the error line. The last three are signals
    // a fault normally raises; sent by another process, they too must lead to an orderly end.
    const struct {
        int signalNumber;
        const char* told;
    } signals[] = {{SIGUSR1, "a user signal (SIGUSR1)"},
                   {SIGUSR2, "a user signal (SIGUSR2)"},
                   {SIGALRM, "an alarm (SIGALRM)"},
                   {SIGVTALRM, "a timer (SIGVTALRM)"},
                   {SIGPROF, "a profiling timer (SIGPROF)"},
                   {SIGXCPU, "the processor time limit (SIGXCPU)"},
                   {SIGPWR, "a power failure warning (SIGPWR)"},
                   {SIGBUS, "a fault's signal that another program sent (SIGBUS)"},
                   {SIGSEGV, "a fault's signal that another program sent (SIGSEGV)"},
                   {SIGABRT, "a fault's signal that another program sent (SIGABRT)"}};
    for (const auto& sig : signals) {
        SCOPED_TRACE(sig.told);
        Installation installation;
        std::string settings = installation.node + "/cfg";
        ChildResult r = runInChild(
            [&] {
                // The program's function is called inside the child instead of starting the built
                // binary, so that the test's service table is in effect. The signal then comes at
                // a fixed place, after the third service call, and not after a delay that depends
                // on the machine.
                ServiceLog& log = resetServiceLog();
                installTestServices();
                log.interruptAfter = 3;
                log.interruptSignal = sig.signalNumber;
                static char name[] = "dlcredit";
                char* argv[] = {name, settings.data(), nullptr};
                setChildArguments(2, argv);
                runDlcredit(2, argv);
            },
            installation.node);
        // For SIGALRM, number 14, the status is 142, and the same number stands in the "(stop
        // 142)" of the line checked below.
        EXPECT_EQ(r.exitCode, 128 + sig.signalNumber);
        // Unlike the stops in the first test, an end by signal prints no "Runtime error" message,
        // so standard output must stay empty.
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors, "dlcredit: ended by " + std::string(sig.told) + " (stop " +
                                std::to_string(128 + sig.signalNumber) + ")" + errorLineEnd);
        EXPECT_EQ(readFileBytes(installation.node + "/dlinfo.tvk"), crlf({"JOHN", "1", "GAME.ZIP", "10"}));
        // The run ended before its work was complete, so no result file may stand beside the list
        // that was kept.
        EXPECT_FALSE(fileExists(installation.node + "/tarvek.$$$"));
    }
}

// SIGIO, the notice of a lease break or of input ready, which anyone may also send
// with kill, never ends a run: whenever it comes, each program does its whole job.
TEST(StopReport, TheNoticeOfALeaseBreakOrOfInputReadyEndsNoRun) {
    // run calls one program in the child; expectDone looks at the files from the test process
    // afterwards, to show that the whole job was done and not merely that the status was 0.
    struct Case {
        const char* name;
        std::function<void(const std::string& node)> run;
        std::function<void(const std::string& node)> expectDone;
    };
    const Case cases[] = {
        {"dlcredit",
         [](const std::string& node) {
             static char name[] = "dlcredit";
             std::string settings = node + "/cfg";
             char* argv[] = {name, settings.data(), nullptr};
             setChildArguments(2, argv);
             runDlcredit(2, argv);
         },
         [](const std::string& node) {
             // A complete dlcredit run removes the list and leaves a result. Here the result is
             // empty, because the log holds an upload of GAME.ZIP but no download of it by JOHN.
             EXPECT_FALSE(fileExists(node + "/dlinfo.tvk"));
             EXPECT_EQ(readFileBytes(node + "/tarvek.$$$"), "");
         }},
        {"ulcheck",
         [](const std::string&) {
             // The download list serves as the uploaded file. Its lines with their line ends take
             // 6, 3, 10 and 4 bytes, which gives the 23 in the expected answer; changing the list
             // in Installation changes that number.
             static char name[] = "ulcheck", scriptDir[] = "C:\\ADDON", file[] = "dlinfo.tvk";
             char* argv[] = {name, scriptDir, file, nullptr};
             setChildArguments(3, argv);
             runUlcheck(3, argv);
         },
         [](const std::string& node) { EXPECT_EQ(readFileBytes(node + "/PCBPASS.TXT"), "!C:\\ADDON\\uploads.ppe 23\r\n"); }},
        {"logpurge",
         [](const std::string& node) {
             // logpurge takes no directory and works on DOWNLOAD.TXT in the current one, while the
             // child starts in the node directory. A failure here ends with 96 and so fails the
             // check for status 0.
             if (chdir((node + "/log").c_str()) != 0) _exit(96);
             static char name[] = "logpurge";
             char* argv[] = {name, nullptr};
             setChildArguments(1, argv);
             runLogpurge(1, argv);
         },
         [](const std::string& node) {
             // The single upload record must survive the purge unchanged, and the work file must
             // be gone.
             EXPECT_EQ(readFileBytes(node + "/log/DOWNLOAD.TXT"), crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
             EXPECT_FALSE(fileExists(node + "/log/DOWNLOAD.TVK"));
         }},
    };
    for (const Case& c : cases) {
        // The signal is tried at several places, from just after the first service call to deeper
        // in the run. A finished run uses up or rewrites its files, so every try starts from a new
        // installation.
        for (int after : {1, 3, 6, 12}) {
            SCOPED_TRACE(std::string(c.name) + ", SIGIO after call " + std::to_string(after));
            Installation installation;
            ChildResult r = runInChild(
                [&] {
                    ServiceLog& log = resetServiceLog();
                    installTestServices();
                    log.interruptAfter = after;
                    log.interruptSignal = SIGIO;
                    c.run(installation.node);
                },
                installation.node);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.output, "");
            EXPECT_EQ(r.errors, "");
            c.expectDone(installation.node);
        }
    }
}

#endif

// This test stands outside the Linux-only part, so it leaves the spelling of the full path open
// and takes the line ending from errorLineEnd.
TEST(StopReport, AFullDiskAndAnInterruptAreToldToo) {
    // The service table fails the result's first write as a full disk would, and
    // then interrupts a run after its first call.
    for (bool interrupt : {false, true}) {
        Installation installation;
        // The log now also holds JOHN's download of GAME.ZIP, so that there is a credit to write.
        // With upload records alone the result would be empty, and the write that is meant to fail
        // might never be made.
        writeFileBytes(installation.node + "/log/DOWNLOAD.TXT",
                       crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end", "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"}));
        std::string settings = installation.node + "/cfg";
        ChildResult r = runInChild(
            [&] {
                ServiceLog& log = resetServiceLog();
                installTestServices();
                // A scan counts downloads by their date, so the clock is fixed to July 3, 1996,
                // the date of JOHN's record; with the real date the record would not be found.
                log.fakeDate = true;
                log.date = DosDate{1996, 7, 3};
                if (interrupt) {
                    // No signal number is chosen here, and the expected message shows that the
                    // interrupt then stands for Ctrl-C.
                    log.interruptAfter = 1;
                } else {
                    // The first writeFile call reports fewer bytes than it was asked to write,
                    // which is how a full disk shows itself; the program has to treat that short
                    // count as a failure and stop with 101.
                    std::snprintf(log.failService, sizeof log.failService, "writeFile");
                    log.failServiceCall = 1;
                    log.failAsShortWrite = true;
                }
                static char name[] = "dlcredit";
                char* argv[] = {name, settings.data(), nullptr};
                setChildArguments(2, argv);
                runDlcredit(2, argv);
            },
            installation.node);
        if (interrupt) {
            // The console interrupt ends with 255, not with 128 plus the signal's number as the
            // other signals do, and it prints nothing on standard output.
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_EQ(r.output, "");
            EXPECT_EQ(r.errors, std::string("dlcredit: interrupted by the console interrupt (Ctrl-C) (stop 255)") + errorLineEnd);
        } else {
            EXPECT_EQ(r.exitCode, 101);
            EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
            EXPECT_TRUE(std::regex_match(r.errors, std::regex("dlcredit: cannot finish writing the credit result "
                                                              "tarvek\\.\\$\\$\\$ \\(.*\\): the disk is full or a file size "
                                                              "limit is reached \\(fewer "
                                                              "bytes were written than asked\\) \\(stop 101\\)" +
                                                              std::string(errorLineEnd))))
                << r.errors;
        }
        // Both ways of failing must leave the list in place, so that the next run can work out the
        // same credit again.
        EXPECT_TRUE(fileExists(installation.node + "/dlinfo.tvk"));
    }
}

TEST(StopReport, ACompleteRunWritesNothingOnEitherStream) {
    Installation installation;
    // logpurge is run in the node directory here, so it needs a log there as well as the one in
    // log/ that dlcredit reads.
    writeFileBytes(installation.node + "/DOWNLOAD.TXT", crlf({"xUx,MARY", "xDx,JOHN"}));
    writeFileBytes(installation.node + "/GAME.ZIP", "zip");
    // The first element spells out its type because the type of the list is deduced from it; the
    // other two are converted to it. The three runs share one installation, and dlcredit may use
    // up the download list since neither of the others needs it.
    for (auto [binary, args] : {std::pair<const char*, std::vector<std::string>>{DLCREDIT_BIN, {"cfg"}},
                                {ULCHECK_BIN, {"C:\\CREDIT", "GAME.ZIP"}},
                                {LOGPURGE_BIN, {}}}) {
        ChildResult r = installation.run(binary, args);
        EXPECT_EQ(r.exitCode, 0) << binary << ": " << r.errors;
        EXPECT_EQ(r.output, "") << binary;
        EXPECT_EQ(r.errors, "") << binary;
    }
}

TEST(ProgramOptions, HelpAndVersionAnswerAloneAndTouchNothing) {
    // The macro is placed inside braces, so it can supply several paths separated by commas.
    for (const char* binary : {EVERY_PROGRAM_BIN}) {
        // Takes what follows the last slash, and the next line drops a Windows ending, so a path
        // ending in /dlcredit.exe gives "dlcredit", the name that the help and version texts must
        // use. With no slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole
        // name.
        std::string program = std::string(binary).substr(std::string(binary).rfind('/') + 1);
        if (program.ends_with(".exe")) program.resize(program.size() - 4);
        Installation installation;
        // The log holds only a download record, which a purge would drop, so a logpurge that did
        // its work in spite of the option would be caught by the comparison of the file's bytes.
        writeFileBytes(installation.node + "/DOWNLOAD.TXT", crlf({"xDx,JOHN"}));
        Lines before = directoryEntries(installation.node);

        ChildResult help = installation.run(binary, {"--help"});
        EXPECT_EQ(help.exitCode, 0) << program;
        // A position of 0 means that the text begins with the usage line, so nothing may be
        // printed before it.
        EXPECT_EQ(help.output.rfind("Usage: " + program, 0), 0u) << help.output;
        EXPECT_NE(help.output.find("Exit status"), std::string::npos) << program;
        EXPECT_NE(help.output.find("man " + program), std::string::npos) << program;
        EXPECT_EQ(help.errors, "");

        ChildResult version = installation.run(binary, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << program;
        EXPECT_TRUE(std::regex_match(version.output, std::regex(program + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << version.output;

        // The listing was taken before both runs, so a removed download list, a new result or a
        // forgotten work file would show up here.
        EXPECT_EQ(directoryEntries(installation.node), before) << program;
        EXPECT_EQ(readFileBytes(installation.node + "/DOWNLOAD.TXT"), crlf({"xDx,JOHN"})) << program;
    }
    // With anything after it, --help is refused as any other word beginning with
    // "-" is (options_test.cpp has the rest).
    Installation installation;
    // The refusal ends with status 1, and the usage text goes to standard error, whereas --help
    // alone answers on standard output with status 0.
    ChildResult more = installation.run(DLCREDIT_BIN, {"--help", "more"});
    EXPECT_EQ(more.exitCode, 1);
    EXPECT_NE(more.errors.find("Usage: dlcredit"), std::string::npos) << more.errors;
}

}  // namespace

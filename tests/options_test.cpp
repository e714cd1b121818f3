// The programs' options for the sysop: logpurge's dry run, dlcredit's check of
// its files, and every other word that begins with "-", which stops a run with 1
// before anything is read or changed (a DOS path never begins with "-").
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using Lines = std::vector<std::string>;

std::string programName(const char* binary) {
    std::string program = std::string(binary).substr(std::string(binary).find_last_of("/\\") + 1);
    if (program.ends_with(".exe")) program.resize(program.size() - 4);
    return program;
}

// A node directory that every program could work on: a settings directory cfg/,
// a log with a download record a purge would drop, a download list and an upload.
struct Node {
    Node() {
        mkdir((dir + "/cfg").c_str(), 0755);
        writeFileBytes(dir + "/cfg/tarvek.cfg", crlf({".", "two", "three", "four", "50"}));
        writeFileBytes(dir + "/DOWNLOAD.TXT", log);
        writeFileBytes(dir + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
        writeFileBytes(dir + "/GAME.ZIP", "zip");
    }
    ChildResult run(const char* binary, const std::vector<std::string>& args) const {
        return runProgram(binary, args, dir);
    }
    // Every file of the node with its bytes, to show that a run changed nothing.
    std::string state() const {
        std::string all;
        for (const std::string& name : directoryEntries(dir)) {
            all += name + "=";
            if (name != "cfg") all += readFileBytes(dir + "/" + name);
            all += ";";
        }
        return all + readFileBytes(dir + "/cfg/tarvek.cfg");
    }
    std::string dir = makeTempDir();
    std::string log = crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end", "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"});
};

TEST(ProgramOptions, AnyOtherWordBeginningWithADashIsRefusedAndNothingIsTouched) {
    struct Case {
        const char* binary;
        std::vector<std::string> args;
        std::string refused;
    };
    const Case cases[] = {
        {LOGPURGE_BIN, {"-h"}, "-h"},  // a purge would drop the download records
        {LOGPURGE_BIN, {"--dry"}, "--dry"},
        {LOGPURGE_BIN, {"--help", "now"}, "--help"},
        {LOGPURGE_BIN, {"now", "-n"}, "-n"},  // an option comes first
        {DLCREDIT_BIN, {"-v"}, "-v"},
        {DLCREDIT_BIN, {"cfg", "--check"}, "--check"},
        {DLCREDIT_BIN, {"--version", "cfg"}, "--version"},
        {DLCREDIT_BIN, {"--dry-run"}, "--dry-run"},  // another program's option
        {ULCHECK_BIN, {"-x", "GAME.ZIP"}, "-x"},
        {ULCHECK_BIN, {"C:\\CREDIT", "-"}, "-"},
    };
    for (const Case& c : cases) {
        std::string program = programName(c.binary);
        SCOPED_TRACE(program + " " + c.args[0]);
        Node node;
        std::string before = node.state();
        ChildResult r = node.run(c.binary, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(std::regex_match(r.output, std::regex("Runtime error 001 at 0004:[0-9A-F]{4}\\.\r\n"))) << r.output;
        std::string first = program + ": the argument " + c.refused + " is no option of " + program;
        EXPECT_EQ(r.errors.rfind(first, 0), 0u) << r.errors;
        EXPECT_NE(r.errors.find(std::string("(stop 1)") + errorLineEnd + "Usage: " + program), std::string::npos)
            << r.errors;
        EXPECT_EQ(node.state(), before);
    }
}

// What the dry run tells, and that a purge then does just that.
TEST(LogpurgeDryRun, TellsWhatAPurgeKeepsAndChangesNothing) {
    const std::string longUpload = "xU" + std::string(298, 'L');
    struct Case {
        const char* name;
        std::string log;
        int lines, keptLines;
        std::string note;  // a line of the account before the figures
    };
    const Case cases[] = {
        {"downloads and uploads", crlf({"xUa,ALICE", "xDb,BOB", "UUc", "xuc", "U", "", "-U-,CAROL"}), 7, 2, ""},
        {"every line end and a last line without one", "xUa\rxDb\nxUc\r\nxUd", 4, 3, ""},
        {"a line longer than a purge keeps", crlf({longUpload, "xDx"}), 2, 1, ""},
        {"a Ctrl-Z ends the data", crlf({"xUa", "xDb"}) + "\x1axUafter\r\n", 2, 1,
         "a Ctrl-Z ends the log's data: nothing from it on is kept"},
        {"an empty log", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* option : {"--dry-run", "-n"}) {
            std::string dir = makeTempDir();
            writeFileBytes(dir + "/DOWNLOAD.TXT", c.log);
            ChildResult r = runProgram(LOGPURGE_BIN, {option}, dir);
            EXPECT_EQ(r.exitCode, 0) << r.errors;
            EXPECT_EQ(r.errors, "");
            EXPECT_EQ(directoryEntries(dir), Lines{"DOWNLOAD.TXT"});  // no lock, work file or second name
            EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), c.log);

            ChildResult purged = runProgram(LOGPURGE_BIN, {}, dir);
            ASSERT_EQ(purged.exitCode, 0) << purged.errors;
            std::string after = readFileBytes(dir + "/DOWNLOAD.TXT");
            std::string figures = "before: " + std::to_string(c.lines) + (c.lines == 1 ? " line, " : " lines, ") +
                                  std::to_string(c.log.size()) + " bytes\n" + "after: " +
                                  std::to_string(c.keptLines) + (c.keptLines == 1 ? " line, " : " lines, ") +
                                  std::to_string(after.size()) + " bytes\n" +
                                  "upload records kept: " + std::to_string(c.keptLines) + "\n";
            std::string note = c.note.empty() ? "" : c.note + "\n";
            EXPECT_TRUE(r.output.ends_with("\n" + note + figures)) << r.output;
            EXPECT_EQ(r.output.rfind("logpurge --dry-run: nothing is changed; the transfer log DOWNLOAD.TXT (", 0), 0u)
                << r.output;
        }
    }
}

TEST(LogpurgeDryRun, ReadsWhatAPurgeWouldTakeAsTheLog) {
    // A work file without a log is the log a stopped purge left under that name.
    std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TVK", crlf({"xUa", "xUb"}));
    ChildResult r = runProgram(LOGPURGE_BIN, {"-n"}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_NE(r.output.find("the work file DOWNLOAD.TVK ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nbefore: 2 lines, 10 bytes\nafter: 2 lines, 10 bytes\n"), std::string::npos) << r.output;
    EXPECT_EQ(directoryEntries(dir), Lines{"DOWNLOAD.TVK"});
    // A work file beside a log it has no record in common with: the figures are the
    // log's alone, and the account says that the purge will stop, as it then does.
    std::string apart = makeTempDir();
    writeFileBytes(apart + "/DOWNLOAD.TXT", crlf({"xUc", "xDd"}));
    writeFileBytes(apart + "/DOWNLOAD.TVK", crlf({"xUa", "xUb"}));
    ChildResult told = runProgram(LOGPURGE_BIN, {"-n"}, apart);
    EXPECT_EQ(told.exitCode, 0) << told.errors;
    EXPECT_NE(told.output.find("DOWNLOAD.TVK, left by a stopped purge, is not counted; the purge may stop with 80"),
              std::string::npos)
        << told.output;
    EXPECT_NE(told.output.find("\nbefore: 2 lines, 10 bytes\nafter: 1 line, 5 bytes\n"), std::string::npos) << told.output;
    EXPECT_EQ(runProgram(LOGPURGE_BIN, {}, apart).exitCode, 80);
    // Nothing at all stops the dry run as it stops a purge.
    std::string empty = makeTempDir();
    ChildResult none = runProgram(LOGPURGE_BIN, {"--dry-run"}, empty);
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(std::regex_match(none.output, std::regex("Runtime error 002 at 003A:[0-9A-F]{4}\\.\r\n"))) << none.output;
    EXPECT_TRUE(directoryEntries(empty).empty());
}

// dlcredit --check: each thing a run would take as 0, pass over or stop at, with
// its line, and nothing changed.
TEST(DlcreditCheck, TellsWhatARunWouldTakeOtherwiseThanItStands) {
    const std::string longName = "AVERYLONGNAME.ZIP";
    const std::string fiftyOne = [] {
        std::vector<std::string> lines{"JOHN", "51"};
        // Appended, not "F" + std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about a literal added in front of a temporary string.
        for (int i = 0; i < 51; ++i) {
            std::string name = "F";
            name += std::to_string(i);
            name += ".ZIP";
            lines.insert(lines.end(), {name, "1"});
        }
        return crlf(lines);
    }();
    struct Case {
        const char* name;
        std::string settings;  // LOG stands for the log directory
        std::string list;      // empty: no list
        int status;
        Lines found;           // the lines before the summary
    };
    const std::string list = crlf({"JOHN", "1", "GAME.ZIP", "10"});
    const Case cases[] = {
        {"everything as it stands", crlf({"LOG", "", "", "", "12.5"}), list, 0, {}},
        {"a rate with a percent sign", crlf({"LOG", "", "", "", "25%"}), list, 1,
         {"cfg\\tarvek.cfg line 5: the credit rate \"25%\" is not a plain number (nothing may follow its digits); a run "
          "takes it as 0, so every credit is 0"}},
        {"a rate with a blank after it", crlf({"LOG", "", "", "", "25 "}), list, 1,
         {"cfg\\tarvek.cfg line 5: the credit rate \"25 \" is not a plain number (nothing may follow its digits); a run "
          "takes it as 0, so every credit is 0"}},
        {"the rate on line 2 of two", crlf({"LOG", "25"}), list, 1,
         {"cfg\\tarvek.cfg line 3: the file ends before line 3; a run takes each line from there to line 5 as empty",
          "cfg\\tarvek.cfg line 5: the credit rate is empty; a run takes it as 0, so every credit is 0"}},
#ifndef _WIN32  // the path as Linux describes it
        {"a log directory that does not exist", crlf({"LOG/nodir", "", "", "", "50"}), list, 1,
         {"LOG/nodir\\download.txt: cannot read the transfer log (LOG/nodir does not exist): path not found; a run "
          "stops with 3"}},
#endif
        {"a log directory too long", crlf({std::string(52, 'L'), "", "", "", "50"}), list, 1,
         {"cfg\\tarvek.cfg line 1: the log directory has 52 characters, more than the 51 it may have; a run stops "
          "with 3"}},
        {"a listed name too long and points that are no number", crlf({"LOG", "", "", "", "50"}),
         crlf({"JOHN", "2", longName, "10", "GAME.ZIP", "1O"}), 1,
         {"dlinfo.tvk line 3: the file name AVERYLONGNAME... has 17 characters; a run keeps the first 13, which no log "
          "record names, so it earns nothing",
          "dlinfo.tvk line 6: the points \"1O\" are not a plain number; a run takes them as 0, so the credit is 0"}},
        {"more than 50 files", crlf({"LOG", "", "", "", "50"}), fiftyOne, 1,
         {"dlinfo.tvk line 2: the list names 51 files, more than the 50 a run takes; it stops with 201"}},
        {"a list shorter than it says", crlf({"LOG", "", "", "", "50"}), crlf({"JOHN", "2", "GAME.ZIP", "10"}), 1,
         {"dlinfo.tvk line 5: the list ends after 1 of its 2 files; a run gives the others empty names, which earn "
          "nothing"}},
        {"no list: only the settings", crlf({"LOG", "", "", "", "50"}), "", 0,
         {"dlinfo.tvk: not here (the host's script writes it before a run); only the settings were checked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = makeTempDir();
        mkdir((dir + "/cfg").c_str(), 0755);
        mkdir((dir + "/log").c_str(), 0755);
        writeFileBytes(dir + "/log/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
        writeFileBytes(dir + "/cfg/tarvek.cfg", std::regex_replace(c.settings, std::regex("LOG"), dir + "/log"));
        if (!c.list.empty()) writeFileBytes(dir + "/dlinfo.tvk", c.list);
        Lines before = directoryEntries(dir);

        ChildResult r = runProgram(DLCREDIT_BIN, {"--check", "cfg"}, dir);

        EXPECT_EQ(r.exitCode, c.status) << r.output;
        std::string expected;
        for (const std::string& line : c.found) expected += std::regex_replace(line, std::regex("LOG"), dir + "/log") + "\n";
        std::size_t findings = c.found.size() - (c.list.empty() ? 1 : 0);
        expected += findings == 0 ? "dlcredit --check: a run reads everything as it stands\n"
                    : "dlcredit --check: " + std::to_string(findings) +
                          (findings == 1 ? " thing above" : " things above") +
                          " that a run takes as 0, passes over or stops at\n";
        EXPECT_EQ(r.output, expected);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(directoryEntries(dir), before);  // the list is kept and no result is written
        if (!c.list.empty()) {
            EXPECT_EQ(readFileBytes(dir + "/dlinfo.tvk"), c.list);
        }
    }
}

}  // namespace

// Power cuts: a rename or an erase that a later step, or the host, relies on is on
// the disk before that step. A directory's change survives a power cut only once
// the directory is synced, so each program is traced (strace -f -y, which names
// the file of every descriptor), and between the change of a name and the step
// that relies on it the trace must show an fsync of the directory that holds it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

std::string findStrace() {
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return "";
}

std::vector<std::string> traceOf(const std::string& strace, const std::string& binary,
                                 const std::vector<std::string>& args, const std::string& dir) {
    const std::string record = makeTempDir() + "/trace";
    std::vector<std::string> traced = {"-f", "-y", "-qq", "-o", record, "--", binary};
    traced.insert(traced.end(), args.begin(), args.end());
    ChildResult r = runProgram(strace, traced, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Case {
    const char* name;
    void (*prepare)(const std::string& dir);
    const char* binary;
    std::vector<std::string> args;
    std::regex change;  // the call that renames or erases the name
    std::regex step;    // the first call that relies on it
};

TEST(PowerCut, ANameChangedIsOnTheDiskBeforeAStepReliesOnIt) {
    const std::string strace = findStrace();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
    const Case cases[] = {
        // The work file restored as the log is the only copy of it: the new work
        // file may only be created once the restore is on the disk, or a power cut
        // could leave the new, empty work file and no log.
        {"logpurge restores a work file without a log",
         [](const std::string& dir) { writeFileBytes(dir + "/DOWNLOAD.TVK", "xUa\r\nxDb\r\n"); }, LOGPURGE_BIN, {},
         std::regex(R"(rename.*"DOWNLOAD\.TVK".*"DOWNLOAD\.TXT")"),
         std::regex(R"(open.*"DOWNLOAD\.TVK".*O_CREAT)")},
        // The host applies the result and deletes it once dlcredit ends with 0: the
        // list must not come back after a power cut, to be credited again.
        {"dlcredit erases the download list",
         [](const std::string& dir) {
             mkdir((dir + "/cfg").c_str(), 0755);
             writeFileBytes(dir + "/cfg/tarvek.cfg", crlf({dir, "two", "three", "four", "50"}));
             writeFileBytes(dir + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
             writeFileBytes(dir + "/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
         },
         DLCREDIT_BIN, {"cfg"}, std::regex(R"(unlink.*"dlinfo\.tvk")"), std::regex(R"(exit_group)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeTempDir();
        c.prepare(dir);
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir.c_str(), real), nullptr);
        const std::string escaped = std::regex_replace(std::string(real), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        const std::regex directorySynced("fsync\\([0-9]+<" + escaped + ">\\)");
        std::vector<std::string> trace = traceOf(strace, c.binary, c.args, dir);
        std::size_t change = 0;
        while (change < trace.size() && !std::regex_search(trace[change], c.change)) ++change;
        ASSERT_LT(change, trace.size()) << "the change was never made";
        bool synced = false;
        std::size_t step = change + 1;
        for (; step < trace.size() && !std::regex_search(trace[step], c.step); ++step) {
            synced = synced || std::regex_search(trace[step], directorySynced);
        }
        ASSERT_LT(step, trace.size()) << "the step was never taken";
        EXPECT_TRUE(synced) << trace[change] << "\n  is followed by\n" << trace[step] << "\n  with no fsync of " << real
                            << " between them";
    }
}

}  // namespace

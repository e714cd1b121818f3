// The run-time stop and the normal end: the message, the exit code, what a stopped
// run leaves in its files, the console interrupt, and the program's arguments.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "text/shared.h"
#include "testsupport.h"
#include "text/textfile.h"

namespace {

// Exercises the ways a program run can end, plus the splitting of its arguments. Each ending runs
// inside runInChild, so a stop ends only the child, and the test then judges the exit code, the
// captured output and the files left behind. SetUp runs before each test, installs the system
// services and stores a directory path in dir; the child lambdas write under that path and the
// parent reads the same files afterwards. The argument test needs no child, because it only sets
// the arguments and reads them back.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        installSystemServices();
        dir = makeTempDir();
    }
    std::string dir;
};

TEST_F(Runtime, AFailedOpenStopsWithTheMessageAndTheCode) {
    ChildResult r = runInChild([&] {
        static TextFile f;
        assignText(f, dir + "/missing.txt");
        openRead(f);
        checkIoStatus();
    });
    EXPECT_EQ(r.exitCode, 2);
    // The address is matched by pattern because its second half is the source line of the check
    // and moves with every edit above it. The code is padded to three digits, and the message ends
    // in CR LF.
    EXPECT_TRUE(std::regex_match(r.output, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << r.output;
}

TEST_F(Runtime, TheLocationNamesTheModuleAndTheLineOfTheCheck) {
    std::source_location site = std::source_location::current();
    // The expected line comes from site itself, so the test holds wherever this code moves.
    StopLocation here = locationOf(site);
    EXPECT_EQ(here.module, 0xFFFF);  // a test file is no module of the programs
    EXPECT_EQ(here.line, site.line());
    ChildResult r = runInChild([] { runTimeStop(207, StopLocation{0x0013, 0x00A1}); });
    EXPECT_EQ(r.exitCode, 207);
    EXPECT_EQ(r.output, "Runtime error 207 at 0013:00A1.\r\n");
}

TEST_F(Runtime, NormalEndWritesNothing) {
    ChildResult r = runInChild([] { normalEnd(0); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "");
}

TEST_F(Runtime, AStoppedRunLeavesWhatEarlierDrainsHandedOver) {
    // Both ways of assigning must behave alike. The second pass reuses the path, so its openWrite
    // must also drop the 256 bytes left by the first.
    for (bool shared : {false, true}) {
        std::string path = dir + "/partial.txt";
        ChildResult r = runInChild([&] {
            static TextFile f;
            if (shared) assignShared(f, path);
            else assignText(f, path);
            openWrite(f);
            // Of the 300 characters, 256 have reached the file when the stop comes. The other 44
            // are lost, since nothing closes the file first.
            writeText(f, std::string(300, 'x'));
            runTimeStop(101, StopLocation{1, 1});
        });
        EXPECT_EQ(r.exitCode, 101);
        EXPECT_EQ(readFileBytes(path), std::string(256, 'x'));
    }
}

TEST_F(Runtime, AReplacementIsInstalledWholeOrNotAtAll) {
    std::string target = dir + "/answer.txt";
    writeFileBytes(target, "older\r\n");
    // Stopped before it is in place: the older file stays, no temporary is left.
    ChildResult stopped = runInChild([&] {
        static TextFile f;
        assignText(f, target);
        openReplacement(f);
        writeText(f, std::string(300, 'n'));
        // The replacement is complete and closed here, but installReplacement has not run, so the
        // target must still hold its old bytes.
        closeText(f);
        runTimeStop(5, StopLocation{1, 1});
    });
    EXPECT_EQ(stopped.exitCode, 5);
    EXPECT_EQ(readFileBytes(target), "older\r\n");
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"answer.txt"});
    // Completed: the new content replaces the older file in one step.
    ChildResult done = runInChild([&] {
        static TextFile f;
        assignShared(f, target);
        openReplacement(f);
        writeText(f, "new");
        writeLineEnd(f);
        closeText(f);
        // Installing follows closeText, so the whole text, line end included, is written before it
        // takes the target's name.
        installReplacement(f);
        checkIoStatus();
        normalEnd(0);
    });
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(readFileBytes(target), "new\r\n");
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"answer.txt"});
}

TEST_F(Runtime, FilesMarkedForDiscardGoAtAStopAndStayAtANormalEnd) {
    std::string kept = dir + "/kept.txt", gone = dir + "/gone.txt";
    writeFileBytes(kept, "k");
    writeFileBytes(gone, "g");
    EXPECT_EQ(runInChild([&] {
                  discardOnStop(kept.c_str());
                  normalEnd(0);
              }).exitCode,
              0);
    EXPECT_EQ(runInChild([&] {
                  discardOnStop(gone.c_str());
                  runTimeStop(3, StopLocation{1, 1});
              }).exitCode,
              3);
    EXPECT_TRUE(fileExists(kept));
    EXPECT_FALSE(fileExists(gone));
}

TEST_F(Runtime, TheConsoleInterruptEndsWith255AndNoMessage) {
    std::string temp = dir + "/unfinished.tmp";
    writeFileBytes(temp, "t");
    ChildResult r = runInChild([&] {
        static char arg0[] = "prog";
        static char* argv[] = {arg0, nullptr};
        startProgram(ProgramInfo{"prog", ""}, 1, argv);
        discardOnStop(temp.c_str());
        // If this call returned, the stop below would give code 1 and a message, so 255 with empty
        // output shows that the interrupt itself ended the run.
        raise(SIGINT);
        runTimeStop(1, StopLocation{1, 1});  // not reached
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fileExists(temp));
}

TEST_F(Runtime, ArgumentsAreRunsOfCharactersAboveBlank) {
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> expected;  // arguments 1 to 3
    };
    // Element borders separate arguments just as blanks, tabs and control characters do, quotes
    // are ordinary characters, and empty elements vanish. The literal is split after \x01 because
    // the hexadecimal escape would otherwise take in the c.
    const Case cases[] = {
        {{"  C:\\BBS   X"}, {"C:\\BBS", "X", ""}},
        {{"C:\\BBS", "X"}, {"C:\\BBS", "X", ""}},
        {{"\"a b\""}, {"\"a", "b\"", ""}},
        {{"a\tb\x01" "c"}, {"a", "b", "c"}},
        {{"", "", "z"}, {"z", "", ""}},
        {{}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        static char prog[] = "prog";
        argv.push_back(prog);
        // The argument vector needs writable characters, and these copies must outlive the reads
        // below.
        std::vector<std::string> copies = c.argv;
        for (std::string& s : copies) argv.push_back(s.data());
        setProgramArguments(static_cast<int>(argv.size()), argv.data());
        for (uint16_t n = 1; n <= 3; ++n) EXPECT_EQ(programArgument(n).view(), c.expected[n - 1]);
    }
    std::string longArgument(300, 'a');
    static char progName[] = "prog";
    char* argv[] = {progName, longArgument.data()};
    setProgramArguments(2, argv);
    int fullLength = 0;
    // The returned text stops at 255 characters, while the second parameter still reports all 300.
    EXPECT_EQ(programArgument(1, &fullLength).length, 255);
    EXPECT_EQ(fullLength, 300);
}

}  // namespace

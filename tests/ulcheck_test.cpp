// The upload check: whole runs of the built program on temporary directories, the
// answer it leaves in PCBPASS.TXT, and the stops, after which no answer is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ulcheck.h"
#include "testsupport.h"

namespace {

using Names = std::vector<std::string>;

// What the run may not change about the measured file.
struct FileState {
    std::uintmax_t size;
    std::filesystem::file_time_type modified;  // to the system's resolution (nanoseconds on Linux)
    std::string content;  // only for small files
};

FileState stateOf(const std::string& path) {
    std::error_code missing;
    std::uintmax_t size = std::filesystem::file_size(path, missing);
    if (missing) size = 0;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, missing);
    return {size, modified, size < 4096 ? readFileBytes(path) : std::string()};
}

void expectUnchanged(const FileState& before, const std::string& path) {
    FileState after = stateOf(path);
    EXPECT_EQ(after.size, before.size);
    EXPECT_TRUE(after.modified == before.modified);
    EXPECT_EQ(after.content, before.content);
}

// Stops of the run itself are located in its module, 0020.
const std::regex stopMessage("Runtime error \\d{3} at 0020:[0-9A-F]{4}\\.\r\n");

const std::string olderAnswer = "!C:\\OTHER\\uploads.ppe 123456789\r\n";

struct Upload {
    std::string name;  // empty: no file is made
    std::string content;
    std::uintmax_t sparseSize = 0;  // a file of this size with no data written
    bool readOnly = false;
    bool directory = false;
};

void makeUpload(const std::string& dir, const Upload& u) {
    if (u.name.empty()) return;
    std::string path = dir + "/" + u.name;
    if (std::size_t slash = u.name.rfind('/'); slash != std::string::npos)
        mkdir((dir + "/" + u.name.substr(0, slash)).c_str(), 0755);
    if (u.directory) {
        mkdir(path.c_str(), 0755);
        return;
    }
    writeFileBytes(path, u.content);
    std::error_code failed;
    if (u.sparseSize > 0) std::filesystem::resize_file(path, u.sparseSize, failed);
    if (failed) FAIL() << "truncate " << path;
    if (u.readOnly) chmod(path.c_str(), 0444);
}

TEST(Ulcheck, AnswersWithTheScriptAndTheSizeOfTheFile) {
    const std::string name79 = std::string(75, 'b') + ".zip";
    const std::string dir240(240, 'D');  // with a size of one digit the line is exactly 255
    struct Case {
        const char* name;
        Names args;
        Upload upload;
        bool olderAnswer;
        bool uploadOnStdin;
        std::string line;
    };
    const Case cases[] = {
        {"a file of 300 bytes", {"C:\\ADDON", "upload.zip"}, {"upload.zip", std::string(300, 'x')}, false, false,
         "!C:\\ADDON\\uploads.ppe 300"},
        {"a trailing backslash is kept", {"C:\\ADDON\\", "upload.zip"}, {"upload.zip", "12345"}, false, false,
         "!C:\\ADDON\\\\uploads.ppe 5"},
        {"no arguments measure the standard input", {}, {"stdin.dat", std::string(42, 'i')}, false, true,
         "!\\uploads.ppe 42"},
        {"an empty file", {"C:\\ADDON", "empty.zip"}, {"empty.zip", ""}, false, false, "!C:\\ADDON\\uploads.ppe 0"},
        {"an older answer is replaced", {"c:\\addon", "upload.zip"}, {"upload.zip", "abc"}, true, false,
         "!c:\\addon\\uploads.ppe 3"},
        {"the older answer itself is measured as it stood", {"C:\\ADDON", "PCBPASS.TXT"}, {}, true, false,
         "!C:\\ADDON\\uploads.ppe " + std::to_string(olderAnswer.size())},
        {"a read-only file", {"C:\\ADDON", "locked.zip"}, {"locked.zip", std::string(77, 'r'), 0, true}, true, false,
         "!C:\\ADDON\\uploads.ppe 77"},
        {"a path in a subdirectory", {"C:\\ADDON", "in\\upload.zip"}, {"in/upload.zip", "four"}, false, false, "!C:\\ADDON\\uploads.ppe 4"},
        {"a path of 79 characters", {"C:\\ADDON", name79}, {name79, "1234567"}, false, false,
         "!C:\\ADDON\\uploads.ppe 7"},
        {"a file of 3 GiB", {"C:\\ADDON", "big.iso"}, {"big.iso", "", 3221225472}, false, false,
         "!C:\\ADDON\\uploads.ppe 3221225472"},
        {"a line of exactly 255 characters", {dir240, "upload.zip"}, {"upload.zip", "x"}, false, false,
         "!" + dir240 + "\\uploads.ppe 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = makeTempDir();
        if (c.olderAnswer) writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
        makeUpload(dir, c.upload);
        std::string measured = c.args.size() >= 2 ? c.args[1] : c.upload.name;
        std::replace(measured.begin(), measured.end(), '\\', '/');
        FileState before = stateOf(dir + "/" + measured);
        Names entriesBefore = directoryEntries(dir);

        ChildResult r = runProgram(ULCHECK_BIN, c.args, dir, c.uploadOnStdin ? dir + "/" + c.upload.name : "");

        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(readFileBytes(dir + "/PCBPASS.TXT"), c.line + "\r\n");
        if (measured != "PCBPASS.TXT") expectUnchanged(before, dir + "/" + measured);
        Names expected = entriesBefore;
        if (!c.olderAnswer) expected.push_back("PCBPASS.TXT");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(directoryEntries(dir), expected);  // no temporary file is left
    }
}

TEST(Ulcheck, AStopLeavesNoAnswer) {
    const std::string name80 = std::string(76, 'a') + ".zip";
    struct Case {
        const char* name;
        Names args;
        Upload upload;
        bool stdinFromPipe;
        int code;
    };
    const Case cases[] = {
        {"a missing file", {"C:\\ADDON", "missing.zip"}, {}, false, 2},
        {"a missing directory", {"C:\\ADDON", "nodir\\upload.zip"}, {}, false, 3},
        {"a directory given as the file", {"C:\\ADDON", "incoming"}, {"incoming", "", 0, false, true}, false, 5},
        // The file exists under its full name: a path is refused, never cut.
        {"a path of 80 characters", {"C:\\ADDON", name80}, {name80, "data"}, false, 3},
        // Without an uploaded file the standard input must be a file: the null
        // device (here, as under cron) or a pipe has no size.
        {"the null device as the standard input", {"C:\\ADDON"}, {}, false, 5},
#ifndef _WIN32
        {"a pipe as the standard input", {"C:\\ADDON"}, {}, true, 5},
#endif
        {"a line of 256 characters", {std::string(240, 'D'), "upload.zip"}, {"upload.zip", "1234567890"}, false, 201},
        {"a directory argument of 300 characters", {std::string(300, 'D'), "upload.zip"}, {"upload.zip", "x"}, false,
         201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = makeTempDir();
        writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
        makeUpload(dir, c.upload);
        Names entriesBefore = directoryEntries(dir);
        std::string stdinPath;
        int pipeWriter = -1;
#ifndef _WIN32  // Windows has no named pipe in the file system; the Win32 table's tests give it a pipe
        if (c.stdinFromPipe) {
            stdinPath = makeTempDir() + "/stdin.fifo";
            mkfifo(stdinPath.c_str(), 0600);
            pipeWriter = open(stdinPath.c_str(), O_RDWR);  // so the program's open does not wait
            ASSERT_GE(write(pipeWriter, "data", 4), 0);
        }
#endif

        ChildResult r = runProgram(ULCHECK_BIN, c.args, dir, stdinPath);

        if (pipeWriter >= 0) {
            close(pipeWriter);
            unlink(stdinPath.c_str());
        }
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
        char codeText[4];
        std::snprintf(codeText, sizeof codeText, "%03d", c.code);
        EXPECT_EQ(r.output.substr(14, 3), codeText);
        Names expected;
        for (const std::string& n : entriesBefore)
            if (n != "PCBPASS.TXT") expected.push_back(n);
        EXPECT_EQ(directoryEntries(dir), expected);  // no answer, old or new, and no temporary file
    }
}

// A read-only older answer cannot be removed or replaced: the run stops with 5
// before it makes anything, and leaves no temporary file (one given the older
// answer's permissions could not be removed either).
TEST(Ulcheck, AReadOnlyOlderAnswerStopsTheRunBeforeAnythingIsMade) {
    std::string dir = makeTempDir();
    writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
    chmod((dir + "/PCBPASS.TXT").c_str(), 0444);
    writeFileBytes(dir + "/upload.zip", "12345");
    ChildResult r = runProgram(ULCHECK_BIN, {"C:\\ADDON", "upload.zip"}, dir);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_EQ(readFileBytes(dir + "/PCBPASS.TXT"), olderAnswer);
    EXPECT_EQ(directoryEntries(dir), (Names{"PCBPASS.TXT", "upload.zip"}));
}

// Every file service the run calls, failed in turn: the run stops with the code of
// that failure, and neither an answer nor a temporary file is left.
TEST(Ulcheck, EveryFailedServiceCallStopsWithoutAnAnswer) {
    auto runWithFault = [](const std::string& dir, int failAt) {
        writeFileBytes(dir + "/PCBPASS.TXT", olderAnswer);
        ServiceLog& log = resetServiceLog();
        log.failAt = failAt;
        log.failCode = 162;
        return runInChild(
            [] {
                installTestServices();
                static char program[] = "ulcheck", scriptDir[] = "C:\\ADDON", upload[] = "upload.zip";
                static char* argv[] = {program, scriptDir, upload, nullptr};
                setChildArguments(3, argv);
                runUlcheck(3, argv);
            },
            dir);
    };
    std::string dir = makeTempDir();
    writeFileBytes(dir + "/upload.zip", std::string(300, 'x'));
    ChildResult clean = runWithFault(dir, 0);
    ASSERT_EQ(clean.exitCode, 0);
    ASSERT_EQ(readFileBytes(dir + "/PCBPASS.TXT"), "!C:\\ADDON\\uploads.ppe 300\r\n");
    int calls = serviceLog().calls;
    ASSERT_GT(calls, 5);
    for (int failAt = 1; failAt <= calls; ++failAt) {
        ChildResult r = runWithFault(dir, failAt);
        SCOPED_TRACE(std::string("failed call ") + std::to_string(failAt) + ": " + serviceLog().failedService);
        EXPECT_EQ(r.exitCode, 162);
        EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
        EXPECT_EQ(directoryEntries(dir), Names{"upload.zip"});
        EXPECT_EQ(readFileBytes(dir + "/upload.zip"), std::string(300, 'x'));
    }
}

}  // namespace

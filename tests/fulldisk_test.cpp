// The programs on a disk that is really full: a small tmpfs mounted for the test,
// filled up, then each program's output written onto it. Each run stops with the
// full-disk code and a well-formed stop message, and nothing that was on the disk
// before is lost or left half made. Needs root and a system that lets it mount;
// skipped otherwise.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using Names = std::vector<std::string>;

const std::regex stopMessage("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

using Files = std::vector<std::pair<std::string, std::string>>;

// What must stand in the directory after a stop: the files given, byte for byte,
// and no others beside those named as expected too.
void expectOnlyFiles(const std::string& dir, const Files& files, Names expected) {
    for (const auto& [name, content] : files) {
        expected.push_back(name);
        EXPECT_EQ(readFileBytes(dir + "/" + name), content) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(dir), expected);
}

// A tmpfs of 512 KiB mounted on a fresh directory for each test, and unmounted
// after it whatever the test's outcome.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a full disk needs a tmpfs mounted by the test, which needs root";
        dir = makeTempDir();
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") != 0) {
            int mountErrno = errno;
            rmdir(dir.c_str());
            dir.clear();
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(mountErrno);
        }
        mounted = true;
    }
    void TearDown() override {
        if (mounted && umount2(dir.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << dir;
        if (!dir.empty()) rmdir(dir.c_str());
    }

    // Fills the disk with the file "filler" until a write finds no room, then frees
    // `leave` bytes of it again (the disk counts whole pages).
    void fill(off_t leave = 0) const {
        std::string filler = dir + "/filler";
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'f');
        off_t size = 0;
        for (;;) {
            ssize_t n = write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        ASSERT_EQ(errno, ENOSPC);
        if (leave > 0) {
            ASSERT_EQ(ftruncate(fd, size > leave ? size - leave : 0), 0);
        }
        close(fd);
        struct statvfs fs;
        ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
        EXPECT_LE(static_cast<off_t>(fs.f_bavail * fs.f_frsize), leave);
    }

    // What must stand after each stop: the files given, byte for byte, and no others
    // beside the filler.
    void expectOnly(const Files& files) const { expectOnlyFiles(dir, files, {"filler"}); }

    std::string dir;
    bool mounted = false;
};

// The log is on the disk, with room for only a part of its kept lines: the work
// file's first blocks are taken, the rest is not, and the log stays as it was.
TEST_F(FullDisk, LogpurgeStopsWhenTheWorkFileDoesNotFitAndKeepsTheLog) {
    std::string log;
    for (int i = 0; i < 1200; ++i) {
        log += std::string("x") + (i % 4 == 0 ? "D" : "U") + "x,CALLER " + std::to_string(i) +
               ",07-03-1996,10:15,FILE" + std::to_string(i) + ".ZIP,abc,end\r\n";
    }
    ASSERT_GT(log.size(), 60000u);
    writeFileBytes(dir + "/DOWNLOAD.TXT", log);
    fill(2 * 4096);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 101) << r.output;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"DOWNLOAD.TXT", log}});
}

// A purge ended after its replacement leaves the old log under its second name
// with a record the host wrote into it late. The next run takes it in, and the
// disk is full: the run stops with 101, the record is still in the old log, and
// the run after it, once there is room, puts it in the log once.
TEST_F(FullDisk, LogpurgeKeepsALateRecordInTheOldLogUntilThereIsRoom) {
    // 512 records of 16 bytes: the log ends exactly at a page, so no byte more fits.
    std::string purged;
    for (int i = 0; i < 512; ++i) purged += "xUx,CALLER" + std::to_string(1000 + i) + "\r\n";
    ASSERT_EQ(purged.size(), 8192u);
    const std::string late = "xUlate,HOST,07-03-1996,10:16,LATE.ZIP,abc,end\r\n";
    writeFileBytes(dir + "/DOWNLOAD.TXT", purged);
    writeFileBytes(dir + "/DOWNLOAD.TVO", "xDx,CALLER 0,downloaded\r\n" + purged + late);
    fill();
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 101) << r.output << r.errors;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"DOWNLOAD.TXT", purged}, {"DOWNLOAD.TVO", "xDx,CALLER 0,downloaded\r\n" + purged + late}});
    ASSERT_EQ(unlink((dir + "/filler").c_str()), 0);
    r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_TRUE(readFileBytes(dir + "/DOWNLOAD.TXT") == purged + late);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

// The node directory is on the full disk: the download list is there, the
// settings and the log are elsewhere.
TEST_F(FullDisk, DlcreditStopsWhenTheResultDoesNotFitAndKeepsTheList) {
    std::string elsewhere = makeTempDir();
    mkdir((elsewhere + "/log").c_str(), 0755);
    char date[16];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%m-%d-%Y", std::localtime(&now));
    writeFileBytes(elsewhere + "/tarvek.cfg", crlf({elsewhere + "/log", "two", "three", "four", "50"}));
    writeFileBytes(elsewhere + "/log/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end",
                                                          "xDx,JOHN," + std::string(date) + ",10:15,GAME.ZIP,abc,OK"}));
    const std::string list = crlf({"JOHN", "1", "GAME.ZIP", "10"});
    writeFileBytes(dir + "/dlinfo.tvk", list);
    fill();
    ChildResult r = runProgram(DLCREDIT_BIN, {elsewhere}, dir);
    EXPECT_EQ(r.exitCode, 101) << r.output;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"dlinfo.tvk", list}});

    // The same run, once there is room again, does its job.
    ASSERT_EQ(unlink((dir + "/filler").c_str()), 0);
    r = runProgram(DLCREDIT_BIN, {elsewhere}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(dir + "/tarvek.$$$"), crlf({"GAME.ZIP", "10", "OK", "MARY", "5"}));
    EXPECT_FALSE(fileExists(dir + "/dlinfo.tvk"));
    std::filesystem::remove_all(elsewhere);
}

// The upload and an older answer are on the full disk: the stop takes the older
// answer away (the host would act on it for this upload) and leaves the upload.
TEST_F(FullDisk, UlcheckStopsWhenTheAnswerDoesNotFitAndLeavesNoAnswer) {
    const std::string upload(3000, 'u');
    writeFileBytes(dir + "/upload.zip", upload);
    writeFileBytes(dir + "/PCBPASS.TXT", "!C:\\OTHER\\uploads.ppe 123\r\n");
    fill();
    ChildResult r = runProgram(ULCHECK_BIN, {"C:\\ADDON", "upload.zip"}, dir);
    EXPECT_EQ(r.exitCode, 101) << r.output;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"upload.zip", upload}});
}

// Under a file size limit (the shell's ulimit -f) a write past the limit fails as
// on a full disk: each program stops with 101 and its stop message, never dies of
// SIGXFSZ, and leaves only what it found, with no temporary or work file. Needs no
// root: the limit is set for the program alone (prlimit, in bytes).
class FileSizeLimit : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit to set the limit with";
        dir = makeTempDir();
    }
    ChildResult runLimited(const std::string& binary, const std::vector<std::string>& args, std::size_t limit) const {
        std::vector<std::string> command = {"--fsize=" + std::to_string(limit), binary};
        command.insert(command.end(), args.begin(), args.end());
        return runProgram("/usr/bin/prlimit", command, dir);
    }
    void expectOnly(const Files& files) const { expectOnlyFiles(dir, files, {}); }
    std::string dir;
};

TEST_F(FileSizeLimit, EachProgramStopsWith101AndLeavesWhatItFound) {
    // ulcheck: the answer line does not fit in 10 bytes; an older answer goes too.
    const std::string upload(3000, 'u');
    writeFileBytes(dir + "/upload.zip", upload);
    writeFileBytes(dir + "/PCBPASS.TXT", "!C:\\OTHER\\uploads.ppe 123\r\n");
    ChildResult r = runLimited(ULCHECK_BIN, {"C:\\ADDON", "upload.zip"}, 10);
    EXPECT_EQ(r.exitCode, 101) << r.output << r.errors;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"upload.zip", upload}});

    // dlcredit: the result's five lines do not fit; the list stays for the next run.
    std::filesystem::remove_all(dir);
    dir = makeTempDir();
    char date[16];
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%m-%d-%Y", std::localtime(&now));
    const std::string cfg = crlf({dir, "two", "three", "four", "50"});
    const std::string log = crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end", "xDx,JOHN," + std::string(date) + ",10:15,GAME.ZIP,abc,OK"});
    const std::string list = crlf({"JOHN", "1", "GAME.ZIP", "10"});
    writeFileBytes(dir + "/tarvek.cfg", cfg);
    writeFileBytes(dir + "/DOWNLOAD.TXT", log);
    writeFileBytes(dir + "/dlinfo.tvk", list);
    r = runLimited(DLCREDIT_BIN, {dir}, 10);
    EXPECT_EQ(r.exitCode, 101) << r.output << r.errors;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    expectOnly({{"tarvek.cfg", cfg}, {"DOWNLOAD.TXT", log}, {"dlinfo.tvk", list}});

    // logpurge: the work file grows past the limit in its first block; the log,
    // itself longer than the limit, stays as it was.
    std::filesystem::remove_all(dir);
    dir = makeTempDir();
    std::string longLog;
    for (int i = 0; i < 2000; ++i) longLog += "xUx,CALLER " + std::to_string(i) + ",07-03-1996,10:15,FILE.ZIP,abc,end\r\n";
    writeFileBytes(dir + "/DOWNLOAD.TXT", longLog);
    r = runLimited(LOGPURGE_BIN, {}, 4096);
    EXPECT_EQ(r.exitCode, 101) << r.output << r.errors;
    EXPECT_TRUE(std::regex_match(r.output, stopMessage)) << r.output;
    EXPECT_NE(r.errors.find("the work file DOWNLOAD.TVK"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("a file size limit is reached"), std::string::npos) << r.errors;
    expectOnly({{"DOWNLOAD.TXT", longLog}});
}

}  // namespace
